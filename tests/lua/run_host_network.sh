#!/bin/sh
# Starts the demo server on a free port, runs the host on the network test
# scripts until they quit, and passes when they report no failed case.
# usage: run_host_network.sh IDLE_HOST DEMO_SERVER SCRIPTS_DIR
# IDLE_RUN_PREFIX, when set, is put before both programs (an emulator).
set -u
prefix=${IDLE_RUN_PREFIX:-}
host=$1; server=$2; scripts=$3
work=$(mktemp -d) || exit 1
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
$prefix "$server" --port 0 --port-file "$work/port" >"$work/server.log" 2>&1 &
pid=$!
i=0
while [ ! -s "$work/port" ]; do
    i=$((i + 1))
    if [ "$i" -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: demo server did not start"; cat "$work/server.log"; exit 1
    fi
    sleep 0.1
done
DEMO_SERVER_PORT=$(cat "$work/port") $prefix "$host" --scripts "$scripts" --writable "$work/writable" --frames 0 \
    >"$work/out" 2>&1
rc=$?
cat "$work/out"
if [ "$rc" -ne 0 ]; then echo "FAIL: host exited with $rc"; exit 1; fi
grep -Eq '^(print: )?[1-9][0-9]* passed, 0 failed$' "$work/out" || { echo "FAIL: no passing summary"; exit 1; }
