#!/bin/sh
# --console: lines typed on standard input run in the running game's script
# state between frames. An expression's values are logged, statements run,
# a chunk that goes on over several lines waits for its end, and an error
# is the console's (logged, no script error, the game runs on).
# usage: console.sh HOST
set -u
host=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $1"; cat "$work/out"; fails=$((fails + 1)); }

mkdir -p "$work/game/luaEnter"
cat >"$work/game/luaEnter/main.lua" <<'LUA'
local scene = Scene:create()
local title = TtfLabel:create("hello", "", 30)
title:setTag(7)
scene:addChild(title)
Engine.runScene(scene)
lives = 3
LUA
{
    echo 'lives'
    echo 'Engine.runningScene():getChildByTag(7):getString(), lives * 2'
    echo 'lives = lives - 1'
    echo 'for i = 1, 2 do'
    echo '  print("row", i)'
    echo 'end'
    echo 'lives'
    echo 'nosuch.field'
    echo 'local x ='
    echo '1 +'
    echo '= 2'
    echo 'Engine.quit()'
} | timeout 20 "$host" --console --scripts "$work/game" --writable "$work/w" --frames 0 >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "the host exited with $rc"
for text in "console: 3" "console: hello	6" "print: row	1" "print: row	2" "console: 2" \
    "console: error: console:1: attempt to index global 'nosuch'" "console: error: console:3: unexpected symbol"; do
    grep -qF -- "$text" "$work/out" || fail "missing: $text"
done
grep -q "LUA ERROR" "$work/out" && fail "a console error is reported as the game's"
# In the order they were typed.
a=$(grep -n "console: 3" "$work/out" | head -1 | cut -d: -f1)
b=$(grep -n "print: row	1" "$work/out" | head -1 | cut -d: -f1)
c=$(grep -n "console: 2" "$work/out" | head -1 | cut -d: -f1)
[ -n "$a" ] && [ -n "$b" ] && [ -n "$c" ] && [ "$a" -lt "$b" ] && [ "$b" -lt "$c" ] || fail "lines out of order"

# Hostile input, one case a row: what it sends, then a line that must still
# run. 1 GiB without a newline is not held whole (the line is cut as it is
# read), nor are 6 million lines piped faster than the frames run them (the
# reader waits at 4 MiB of lines; checked without ASan, whose quarantine of
# the 12 million compiled chunks' garbage hides the difference); a syntax error quoting "<eof>" is not an open chunk; a chunk never
# closed is dropped past 64 KiB (it was tried again with every line, and
# every later line joined it); a global table whose __index raises, with
# no tostring, fails the showing of a value, not the host (it panicked).
{
    head -c 1073741824 /dev/zero; echo
    echo 'for l in io.lines("/proc/self/status") do if l:find("^VmHWM") then print(l) end end'
    yes "" | head -n 6000000
    echo 'for l in io.lines("/proc/self/status") do if l:find("^VmHWM") then print("flood", l) end end'
    echo 'x = 1 "<eof>"'
    echo '"after the quoted eof"'
    echo 'do'
    i=0; while [ "$i" -lt 12000 ]; do echo 'x = 1'; i=$((i + 1)); done
    echo '"after the open chunk"'
    echo 'rawset(_G, "tostring", nil) setmetatable(_G, {__index = function() error("no such global") end})'
    echo '42'
    echo 'Engine.quit()'
} | timeout 50 "$host" --console --interval-real --scripts "$work/game" --writable "$work/w" --frames 0 >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "hostile input: the host exited with $rc"
for text in "console: after the quoted eof" "console: error: an unfinished chunk past 65536 bytes; dropped" \
    "console: after the open chunk" "console: (no text)"; do
    grep -qF -- "$text" "$work/out" || fail "hostile input: missing: $text"
done
peak=$(sed -n 's/.*print: VmHWM:[[:space:]]*\([0-9]*\) kB.*/\1/p' "$work/out")
[ -n "$peak" ] && [ "$peak" -lt 600000 ] || fail "hostile input: a line without a newline held in memory (peak ${peak:-?} kB)"
flood=$(sed -n 's/.*print: flood	VmHWM:[[:space:]]*\([0-9]*\) kB.*/\1/p' "$work/out")
if ! ldd "$host" 2>/dev/null | grep -q libasan; then
    [ -n "$flood" ] && [ "$flood" -lt 200000 ] || fail "hostile input: lines piped faster than they run held in memory (peak ${flood:-?} kB)"
fi
# A line past 64 KiB is dropped whole, never run cut (its start alone is a
# whole statement here); the lines after it run as typed.
{
    printf 'Engine.log("the long line ran") -- '
    head -c 70000 /dev/zero | tr '\0' 'a'
    echo
    echo 'Engine.log("after the long line")'
    echo 'Engine.quit()'
} | timeout 20 "$host" --console --scripts "$work/game" --writable "$work/w" --frames 0 >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "the host exited with $rc after a long line"
grep -qF "console: error: a line past 65536 bytes; dropped" "$work/out" || fail "no line says the long line was dropped"
grep -qF "the long line ran" "$work/out" && fail "a long line ran cut"
grep -qF "after the long line" "$work/out" || fail "the line after the long one did not run"
[ "$fails" -eq 0 ] && echo "host console ok"
[ "$fails" -eq 0 ]
