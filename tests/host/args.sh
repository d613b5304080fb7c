#!/bin/sh
# Command-line arguments of the host: numbers are decimal digits only and
# within range (a size at most what a surface takes), levels are named, a
# flag takes no value; any other text is a bad argument (exit 2) and no frame
# runs. --help names every option; what follows "--" reaches the scripts.
# usage: args.sh HOST
set -u
host=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/luaEnter"
: >"$work/luaEnter/main.lua"
fails=0
for bad in "--size=16385x100" "--size=100x16385" "--log-level=loud" "--log-level=" "--watch=1" "--fast=no" "--strict=1" \
            "--frames= -1" "--frames=-1" "--frames=+5" "--frames=0x10" "--frames=5x" "--frames=" \
           "--frames=18446744073709551616" "--size=720x-1" "--size= 720x1280" "--size=0x10x1280" \
           "--size=720x1280x" "--size=4294968016x1280"; do
    timeout 10 "$host" --scripts "$work" --writable "$work/w" "$bad" >"$work/out" 2>&1
    rc=$?
    if [ "$rc" -ne 2 ]; then echo "FAIL: '$bad' exited with $rc, expected 2"; fails=$((fails + 1)); fi
done
# Leading zeros are decimal, not octal.
timeout 10 "$host" --scripts "$work" --writable "$work/w" --frames 052 >"$work/out" 2>&1
if ! grep -qF "idle_host: stopped after 52 frames" "$work/out"; then
    echo "FAIL: --frames 052 did not run 52 frames"; cat "$work/out"; fails=$((fails + 1))
fi
# A capture that cannot be created stops the host before any frame; an
# empty file name is a bad argument; a FIFO or a folder at the name is
# refused and left in place (only a regular file or a link is replaced).
mkfifo "$work/fifo" && mkdir "$work/folder"
for bad in "--capture=$work/no/such/folder/c" "--capture=" "--capture=$work/fifo" "--capture=$work/folder"; do
    timeout 10 "$host" --scripts "$work" --writable "$work/w" --frames 1 "$bad" >"$work/out" 2>&1
    rc=$?
    if [ "$rc" -ne 2 ] || grep -q "stopped after" "$work/out"; then
        echo "FAIL: '$bad' exited with $rc, expected 2 before any frame"; fails=$((fails + 1))
    fi
done
if [ ! -p "$work/fifo" ] || [ ! -d "$work/folder" ]; then
    echo "FAIL: a refused capture removed what was at its name"; fails=$((fails + 1))
fi
# The largest surface side is taken.
timeout 20 "$host" --scripts "$work" --writable "$work/w" --frames 1 --size 16384x4 >"$work/out" 2>&1
rc=$?
if [ "$rc" -ne 0 ]; then echo "FAIL: --size 16384x4 exited with $rc"; cat "$work/out"; fails=$((fails + 1)); fi
# Every option, the value form, the exit codes, the signals and the entry script are in the help.
"$host" --help >"$work/help" 2>&1 || { echo "FAIL: --help exited with $?"; fails=$((fails + 1)); }
for text in --scripts --writable --frames --size --window --interval-real --fast --watch --exit-on-error \
            --log-level --capture --capture-secrets --screenshot --help "--option=value" "Exit codes" SIGUSR1 \
            SIGUSR2 SIGHUP SIGINT SIGTERM "luaEnter/main.lua" " 3 " " arg"; do
    grep -qF -- "$text" "$work/help" || { echo "FAIL: --help does not mention $text"; fails=$((fails + 1)); }
done
# After "--": the scripts' arg table, as a stock interpreter gives it.
printf '%s\n' 'Engine.log("args: " .. #arg .. " [" .. table.concat(arg, "|") .. "] " .. tostring(arg[0]:match("luaEnter/main.lua$")))' \
    'Engine.quit()' >"$work/luaEnter/main.lua"
timeout 20 "$host" --scripts "$work" --writable "$work/w" --frames 5 -- one "two words" --frames >"$work/out" 2>&1
if ! grep -qF "args: 3 [one|two words|--frames] luaEnter/main.lua" "$work/out"; then
    echo "FAIL: the arguments after -- did not reach arg"; cat "$work/out"; fails=$((fails + 1))
fi
# The log level: from --log-level, else from the stored setting; an error
# line stays, the info lines go.
printf '%s\n' 'Engine.log("an info line")' 'error("an error line")' >"$work/luaEnter/main.lua"
mkdir -p "$work/quiet"
printf '{"log.level": "warning"}\n' >"$work/quiet/settings.json"
for run in "--writable=$work/w --log-level=error" "--writable=$work/quiet" "--writable=$work/quiet --log-level=info"; do
    # shellcheck disable=SC2086 # two arguments on purpose
    timeout 20 "$host" --scripts "$work" $run --frames 2 >"$work/out" 2>&1
    grep -qF "an error line" "$work/out" || { echo "FAIL: $run hid the error"; fails=$((fails + 1)); }
    case "$run" in
        *info) want=1 ;;
        *) want=0 ;;
    esac
    got=$(grep -cF "an info line" "$work/out")
    [ "$got" -eq "$want" ] || { echo "FAIL: $run showed $got info lines, expected $want"; fails=$((fails + 1)); }
done
# A host that waits for a person (--watch here; --window likewise) runs at
# the real frame interval unless --fast is given: 30 frames take at least
# half a second.
: >"$work/luaEnter/main.lua"
started=$(date +%s%N)
timeout 20 "$host" --scripts "$work" --writable "$work/w" --frames 30 --watch >"$work/out" 2>&1
took=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$took" -ge 450 ] || { echo "FAIL: 30 frames with --watch took $took ms: not the real interval"; fails=$((fails + 1)); }
[ "$fails" -eq 0 ] && echo "host arguments ok"
[ "$fails" -eq 0 ]
