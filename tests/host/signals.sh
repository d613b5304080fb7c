#!/bin/sh
# Drives the host through background, foreground and a lost GL context with
# signals, then stops it with SIGTERM. Checks that frame callbacks stop while
# in the background and go on afterwards, the order of the events and of what
# the script handler was told (nothing for the lost context), that the entry
# script ran once, and the exit code 0.
# usage: signals.sh HOST SCRIPTS_DIR
set -u
host=$1; scripts=$2
work=$(mktemp -d) || exit 1
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
out=$work/out

fail() { cat "$out"; echo "FAIL: $1"; exit 1; }

# Waits (at most 10 s) until a frame callback line follows the line holding
# `marker` (or any frame line when `marker` is empty).
wait_frame_after() {
    i=0
    while ! awk -v m="$1" 'm == "" || index($0, m) { seen = 1 }
                           seen && /lifecycle test: frame/ { found = 1 }
                           END { exit !found }' "$out"; do
        i=$((i + 1)); [ "$i" -le 200 ] || fail "no frame after: $1"
        sleep 0.05
    done
}

wait_for() {
    i=0
    while ! grep -qF -- "$1" "$out"; do
        i=$((i + 1)); [ "$i" -le 200 ] || fail "timed out waiting for: $1"
        sleep 0.05
    done
}

"$host" --scripts "$scripts" --writable "$work/writable" --frames 0 --interval-real >"$out" 2>&1 &
pid=$!
wait_frame_after ""
kill -USR1 "$pid"; wait_for "idle_host: background"
sleep 0.3  # some 18 frames at 60 per second: none may reach the script
kill -USR2 "$pid"; wait_for "idle_host: foreground"
wait_frame_after "idle_host: foreground"
kill -HUP "$pid"; wait_for "idle_host: GL context re-created"
wait_frame_after "idle_host: GL context re-created"
kill -TERM "$pid"
wait "$pid"; rc=$?; pid=
cat "$out"
[ "$rc" -eq 0 ] || fail "host exited with $rc"
order=$(grep -oE 'idle_host: (background|foreground|GL context re-created|asked to stop)|event [A-Za-z]+' "$out" | tr '\n' ',')
expected="idle_host: background,event applicationDidEnterBackground,idle_host: foreground,"
expected="${expected}event applicationWillEnterForeground,idle_host: GL context re-created,idle_host: asked to stop,"
[ "$order" = "$expected" ] || fail "unexpected order: $order"
paused=$(awk '/idle_host: background/ { bg = 1 } /idle_host: foreground/ { bg = 0 }
              bg && /lifecycle test: frame/ { n++ } END { print n + 0 }' "$out")
[ "$paused" -eq 0 ] || fail "$paused frame callbacks ran in the background"
starts=$(grep -cF "lifecycle test: started" "$out")
[ "$starts" -eq 1 ] || fail "entry script ran $starts times"
echo "signals ok"
