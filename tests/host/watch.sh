#!/bin/sh
# --watch: each save of a script is one reload, however the file is written
# (a new file renamed over it, or truncated and written again); a script that
# fails to load is logged and the next save that fixes it runs.
# usage: watch.sh HOST
set -u
host=$1
work=$(mktemp -d) || exit 1
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/s/luaEnter"
main="$work/s/luaEnter/main.lua"
version() { printf 'Engine.log("version %s " .. tostring(left))\nleft = "state %s"\n%s\n' "$1" "$1" "${2:-}"; }
version 1 >"$main"
"$host" --scripts "$work/s" --writable "$work/w" --frames 0 --watch >"$work/out" 2>&1 &
pid=$!
fails=0
# Waits (up to 20 s) until the log has TEXT.
waitFor() {
    i=0
    while ! grep -qF -- "$1" "$work/out"; do
        i=$((i + 1))
        if [ "$i" -gt 200 ]; then echo "FAIL: no '$1' in the log"; cat "$work/out"; exit 1; fi
        sleep 0.1
    done
}
reloads() { grep -c "^reload: 1 files changed$" "$work/out"; }
expectReloads() {
    sleep 0.8  # longer than the watcher's quiet period: a second reload would be there by now
    n=$(reloads)
    if [ "$n" -ne "$1" ]; then echo "FAIL: $n reloads after $2, expected $1"; fails=$((fails + 1)); fi
}
waitFor "version 1 nil"

# Saved as a new file renamed over the old one.
version 2 >"$work/s/luaEnter/.main.lua.swp"
mv "$work/s/luaEnter/.main.lua.swp" "$main"
waitFor "version 2 nil"  # a fresh state: the old one's global is gone
expectReloads 1 "a rename"

# Truncated, then written in two parts.
: >"$main"
sleep 0.12  # an editor is quicker; the watcher must wait longer than this
version 3 | head -1 >>"$main"
version 3 | tail -n +2 >>"$main"
waitFor "version 3 nil"
expectReloads 2 "a truncate and write"

# A save that does not load is logged; the next one runs.
printf 'Engine.log("version 4"\n' >"$main"
waitFor "[LUA ERROR]"
expectReloads 3 "a broken save"
version 5 'Engine.quit()' >"$main"
waitFor "version 5 nil"
expectReloads 4 "the fix"
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || { echo "FAIL: the host exited with $rc"; fails=$((fails + 1)); }
[ "$fails" -eq 0 ] && echo "host watch ok"
[ "$fails" -eq 0 ]
