#!/bin/sh
# The host against scripts and platforms that misbehave (script in
# tests/host/hostile, case chosen by IDLE_TEST_CASE):
#   self_tostring_error  an error object whose __tostring calls tostring on
#                        itself is logged like any error (once, with the
#                        count of its repeats at the end); frames go on
#   stuck                a second SIGTERM ends a host whose script never returns
#   signal_flood         a flood of signals while a script keeps the main
#                        thread busy loses none: the SIGTERM after it stops
#                        the host, the last lifecycle signal wins
#   early_signal         a lifecycle signal sent before the host is ready is
#                        handled, not fatal
#   require_custom       require "Custom" returns the module already open
# usage: hostile.sh HOST SCRIPTS_DIR WITH_PENDING_SIGNAL CUSTOM_LIB_DIR
set -u
host=$1; scripts=$2; pending=$3; customlib=$4
work=$(mktemp -d) || exit 1
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fails=0
fail() { echo "FAIL $1: $2"; sed 's/^/    /' "$work/out" | tail -20; fails=$((fails + 1)); }

# Runs a case in the background; sets pid.
start() {
    IDLE_TEST_CASE=$1 IDLE_CUSTOM_LIB=$customlib "$host" --scripts "$scripts" --writable "$work/w" --frames 0 \
        >"$work/out" 2>&1 &
    pid=$!
}
# Waits at most $2 tenths of a second for pid to end; its exit code in rc.
finish() {
    i=0
    while kill -0 "$pid" 2>/dev/null; do
        i=$((i + 1))
        if [ "$i" -gt "$1" ]; then kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rc=timeout; pid=; return; fi
        sleep 0.1
    done
    wait "$pid"; rc=$?; pid=
}
wait_line() {
    i=0
    while ! grep -qF -- "$1" "$work/out"; do
        i=$((i + 1)); [ "$i" -le 200 ] || return 1
        sleep 0.05
    done
}

start self_tostring_error; finish 150
[ "$rc" = 0 ] || fail self_tostring_error "exit $rc"
grep -qF "hostile test: frames went on" "$work/out" || fail self_tostring_error "frames stopped"
# The same error every frame: logged once, then counted.
[ "$(grep -c 'error object is a table value' "$work/out")" = 1 ] || fail self_tostring_error "errors not logged once"
grep -Eq 'LUA ERROR\] the error above repeated ([4-9]|[1-9][0-9]+) times' "$work/out" ||
    fail self_tostring_error "repeats not counted"

start stuck
if wait_line "hostile test: stuck"; then
    kill -TERM "$pid"; sleep 0.3; kill -TERM "$pid"; finish 50
    [ "$rc" != timeout ] || fail stuck "a second SIGTERM did not end the host"
else
    fail stuck "script did not start"; finish 0
fi

start signal_flood; finish 300
[ "$rc" = 0 ] || fail signal_flood "exit $rc (the SIGTERM after the flood was lost?)"
grep -qF "idle_host: asked to stop" "$work/out" || fail signal_flood "stop not seen"
[ "$(grep -E 'idle_host: (background|foreground)' "$work/out" | tail -1)" = "idle_host: background" ] ||
    fail signal_flood "the last lifecycle signal sent was not the last handled"

IDLE_TEST_CASE=early_signal "$pending" 10 "$host" --scripts "$scripts" --writable "$work/w" --frames 0 \
    >"$work/out" 2>&1 &
pid=$!; finish 150
[ "$rc" = 0 ] || fail early_signal "exit $rc"
grep -qF "hostile test: event applicationDidEnterBackground" "$work/out" || fail early_signal "signal not handled"

start require_custom; finish 150
[ "$rc" = 0 ] || fail require_custom "exit $rc"
grep -qF "hostile test: require true true true" "$work/out" || fail require_custom "not the open module"

[ "$fails" -eq 0 ] && echo "hostile host ok"
[ "$fails" -eq 0 ]
