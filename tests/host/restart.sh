#!/bin/sh
# Runs the host twice on the same writable folder: what the first run stored
# in the settings must be there in the second.
# usage: restart.sh HOST SCRIPTS_DIR
set -u
host=$1; scripts=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
for run in 1 2; do
    "$host" --scripts "$scripts" --writable "$work/writable" --frames 0 >"$work/out$run" 2>&1
    rc=$?
    cat "$work/out$run"
    [ "$rc" -eq 0 ] || { echo "FAIL: run $run exited with $rc"; exit 1; }
done
grep -qF "switches test: stored" "$work/out1" || { echo "FAIL: first run did not store the switch"; exit 1; }
grep -qF "switches test: survived, effects true" "$work/out2" || { echo "FAIL: the switch did not survive"; exit 1; }
echo "restart ok"
