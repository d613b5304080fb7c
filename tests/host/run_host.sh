#!/bin/sh
# Runs the host once with a fresh writable folder until the script quits and
# checks that it exited with 0 and printed every expected text.
# usage: run_host.sh HOST SCRIPTS_DIR EXPECTED_TEXT...
# IDLE_HOST_ARGS (optional) are passed to the host as well.
set -u
host=$1; scripts=$2; shift 2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086 # the extra arguments are split on purpose
"$host" --scripts "$scripts" --writable "$work/writable" --frames 0 ${IDLE_HOST_ARGS:-} >"$work/out" 2>&1
rc=$?
cat "$work/out"
if [ "$rc" -ne 0 ]; then echo "FAIL: host exited with $rc"; exit 1; fi
for text in "$@"; do
    if ! grep -qF -- "$text" "$work/out"; then echo "FAIL: missing output: $text"; exit 1; fi
done
echo "host run ok"
