#!/bin/sh
# A dead script ends the host instead of spinning: an entry script that
# cannot be found is fatal (exit 2, the full path and the search paths
# logged); with --exit-on-error the first uncaught script error ends the run
# with exit 3 after its log line; without it the game runs on.
# usage: errors.sh HOST
set -u
host=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $1"; cat "$work/out"; fails=$((fails + 1)); }

mkdir -p "$work/empty" "$work/syntax/luaEnter" "$work/late/luaEnter"
timeout 20 "$host" --scripts "$work/empty" --writable "$work/w" --frames 0 >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 2 ] || fail "a missing entry script exited with $rc, expected 2"
grep -qF "tried $work/empty/luaEnter/main.lua" "$work/out" || fail "the full path tried is not logged"
grep -qF "search paths: $work/empty/" "$work/out" || fail "the search paths are not logged"
grep -q "stopped after" "$work/out" && fail "frames ran without an entry script"

printf 'Engine.log("loaded")\nlocal x =\n' >"$work/syntax/luaEnter/main.lua"
# A handler that fails at its third frame.
printf '%s\n' 'local n = 0' \
    'Engine.schedule(function() n = n + 1; if n == 3 then error("boom at frame " .. n) end end)' \
    >"$work/late/luaEnter/main.lua"
# scripts, extra option, expected exit code, expected last lines (in order)
check() {
    timeout 20 "$host" --scripts "$work/$1" --writable "$work/w" --frames 50 $2 >"$work/out" 2>&1
    rc=$?
    [ "$rc" -eq "$3" ] || fail "$1 $2 exited with $rc, expected $3"
    shift 3
    for text in "$@"; do grep -qF -- "$text" "$work/out" || fail "missing: $text"; done
}
check syntax --exit-on-error 3 "[LUA ERROR]" "(--exit-on-error)" "stopped after 0 frames"
check late --exit-on-error 3 "boom at frame 3" "stopped after 3 frames"
check syntax "" 0 "[LUA ERROR]" "stopped after 50 frames"
check late "" 0 "boom at frame 3" "stopped after 50 frames"
# The error's line comes before the host says it ends.
check late --exit-on-error 3
first=$(grep -n "boom at frame" "$work/out" | head -1 | cut -d: -f1)
ending=$(grep -n "exit-on-error" "$work/out" | head -1 | cut -d: -f1)
[ -n "$first" ] && [ -n "$ending" ] && [ "$first" -lt "$ending" ] || fail "the error is not logged before the end"
[ "$fails" -eq 0 ] && echo "host errors ok"
[ "$fails" -eq 0 ]
