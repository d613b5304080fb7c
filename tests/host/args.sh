#!/bin/sh
# Command-line numbers of the host: decimal digits only, within range; any
# other text is a bad argument (exit 2) and no frame runs.
# usage: args.sh HOST
set -u
host=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fails=0
for bad in "--frames= -1" "--frames=-1" "--frames=+5" "--frames=0x10" "--frames=5x" "--frames=" \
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
# empty file name is a bad argument.
for bad in "--capture=$work/no/such/folder/c" "--capture="; do
    timeout 10 "$host" --scripts "$work" --writable "$work/w" --frames 1 "$bad" >"$work/out" 2>&1
    rc=$?
    if [ "$rc" -ne 2 ] || grep -q "stopped after" "$work/out"; then
        echo "FAIL: '$bad' exited with $rc, expected 2 before any frame"; fails=$((fails + 1))
    fi
done
[ "$fails" -eq 0 ] && echo "host arguments ok"
[ "$fails" -eq 0 ]
