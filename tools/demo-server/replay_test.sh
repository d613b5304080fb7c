#!/usr/bin/env bash
# The sample game's session (login and tour) rerun offline: the demo server
# answers from the checked-in capture, the host captures the new session, and the new capture must decode
# as the old one did, with the same reply bytes, in a private file.
#
# usage: replay_test.sh BUILD_DIR FIXTURE
set -u
build=$1
fixture=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL $1"; fails=$((fails+1)); }

# A capture line nested deeper than the JSON reader goes: the file is
# refused (exit 1), never an abort.
deep=$(printf '%*s' 1200 '' | tr ' ' '[')
{ head -1 "$fixture"; printf '{"packet":"0105","reply":"","status":200,"texts":%s}\n' "$deep"; } >"$work/deep.capture"
timeout 10 "$build/bin/demo_server" --port 0 --replay "$work/deep.capture" >"$work/deep.log" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "a deeply nested capture line: exit $rc, expected 1"
grep -q "line 2 is not JSON" "$work/deep.log" || fail "the deeply nested line was not named"

if ! bash "$root/tools/run-demo.sh" --no-build --replay "$fixture" --capture "$work/new.capture" "$build" \
    >"$work/run.log" 2>&1; then
    cat "$work/run.log"
    fail "the replayed session did not finish"
fi
grep -q "captured reply of line 2" "$work/run.log" || fail "the server did not answer from the capture"
[ "$(stat -c %a "$work/new.capture" 2>/dev/null)" = 600 ] || fail "the capture is not private (mode 600)"
head -1 "$work/new.capture" | grep -q "session secrets" || fail "the first line does not warn of session secrets"
"$build/bin/wire" replay "$work/new.capture" >"$work/replay.out" || { cat "$work/replay.out"; fail "wire replay of the new capture"; }
replies() { grep -o '"reply":"[0-9a-f]*"' "$1"; }
[ "$(replies "$fixture")" = "$(replies "$work/new.capture")" ] || fail "the replies differ from the capture's"
[ "$fails" -eq 0 ]
