#!/usr/bin/env bash
# Runs the sample game against the demo server: installs what is missing and
# builds both (unless --no-build), starts demo_server on 127.0.0.1 with an
# ephemeral port, runs idle_host with IDLE_SERVER_URL pointing at it until
# the script quits, then stops the server. The host writes the last frame
# to BUILD_DIR/last-frame.png; its path is the last line of the output.
# The first run's screens (login, heroes, the dragged hero card) go to
# BUILD_DIR/screens/.
#
# usage: tools/run-demo.sh [--no-build] [--login-only] [--size WxH] [--capture FILE] [--replay FILE] [BUILD_DIR]
#        tools/run-demo.sh --browser [--port N] [--scripts DIR [--watch]] [BUILD_DIR]
#   BUILD_DIR        default: build
#   --login-only     stop after the login (IDLE_SAMPLE_TOUR=off), e.g. to capture just the login
#   --capture FILE   the host writes the session's traffic to FILE (see idle_host --help)
#   --replay FILE    the server answers with the replies of a capture (demo_server --replay)
#   --size WxH       the host's surface size (default 720x1280); the screenshots then go to
#                    BUILD_DIR/last-frame-WxH.png and BUILD_DIR/screens-WxH/
#
# After the login the script tours the game's domains (game/luaEnter/tour.lua),
# one line per reply; those lines are repeated at the end of the output.
# The game runs twice in the same writable folder: the first run installs
# the server's hot update (version 1.0.1) before logging in, the second
# starts from the installed entry script and uses the updated ones after
# its update check.
#
# Exit status: 0 when the login finished ("login: done" with the character's
# Chinese name), the update was installed and used, and the tour brought a
# reply of every domain ("tour: done"); 1 when any of these failed or the
# script skipped the login. With --login-only the tour does not count.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# --browser [--port N] [--scripts DIR [--watch]] [BUILD_DIR]: the browser
# build (tools/test.sh --browser builds the same) served with the demo
# server from one origin; prints the page's URL and serves until
# interrupted. --scripts DIR serves DIR's scripts and pictures in place of
# the sample game's (no rebuild); with --watch a save under DIR reaches the
# open page, which restarts its script state as idle_host --watch does.
if [ "${1:-}" = "--browser" ]; then
    shift
    port=0
    live=()
    while [ $# -gt 0 ]; do
        case "$1" in
            --port) [ $# -ge 2 ] || { echo "run-demo: --port needs a number" >&2; exit 2; }
                    port=$2; shift 2 ;;
            --scripts) [ $# -ge 2 ] && [ -d "$2" ] || { echo "run-demo: --scripts needs a folder" >&2; exit 2; }
                       live+=(--scripts "$(cd "$2" && pwd)"); shift 2 ;;
            --watch) live+=(--watch); shift ;;
            *) break ;;
        esac
    done
    if [[ " ${live[*]-} " == *" --watch "* && " ${live[*]-} " != *" --scripts "* ]]; then
        echo "run-demo: --watch needs --scripts DIR" >&2; exit 2
    fi
    native=${1:-$root/build}
    web=$root/build-web
    "$root/tools/install-deps.sh"
    [ -f "$native/build.ninja" ] || cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$native" --target demo_server
    "$root/tools/install-web.sh"
    "$root/tools/web/build-deps.sh" "$web/deps"
    [ -f "$web/build.ninja" ] || cmake -S "$root" -B "$web" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/web.cmake" -DIDLE_WEB_DEPS="$web/deps/prefix" -DIDLE_BUILD_BENCH=OFF \
        -DIDLE_NATIVE_BIN="$(cd "$native" && pwd)/bin"
    cmake --build "$web" --target idle_web
    exec node "$root/web/test/serve-demo.mjs" "$native/bin/demo_server" "$web/bin" "$port" ${live[@]+"${live[@]}"}
fi
build_first=1
tour=on
capture=()
replay=()
size=()
suffix=""
while [ $# -gt 0 ]; do
    case "$1" in
        --no-build) build_first=0; shift ;;
        --login-only) tour=off; shift ;;
        --capture) [ $# -ge 2 ] || { echo "run-demo: --capture needs a file" >&2; exit 2; }
                   capture=(--capture "$(realpath -m "$2")"); shift 2 ;;
        --size) [ $# -ge 2 ] || { echo "run-demo: --size needs WxH" >&2; exit 2; }
                size=(--size "$2"); suffix="-$2"; shift 2 ;;
        --replay) [ $# -ge 2 ] || { echo "run-demo: --replay needs a file" >&2; exit 2; }
                  replay=(--replay "$(realpath -m "$2")"); shift 2 ;;
        *) break ;;
    esac
done
build=${1:-$root/build}

if [ "$build_first" -eq 1 ]; then
    "$root/tools/install-deps.sh"
    [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" --target demo_server idle_host
fi
for bin in demo_server idle_host; do
    [ -x "$build/bin/$bin" ] || { echo "run-demo: $build/bin/$bin is missing" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/demo_server" --host 127.0.0.1 --port 0 --port-file "$work/port" ${replay[@]+"${replay[@]}"} \
    2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; echo "run-demo: demo_server did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/port" ] || { echo "run-demo: demo_server wrote no port" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")/game"
echo "run-demo: demo server at $url"

# The last frame of the run, written when the host ends.
shot="$(cd "$build" && pwd)/last-frame$suffix.png"
# Each screen of the first run's flow (game/luaEnter/screens.lua).
screens="$(cd "$build" && pwd)/screens$suffix"
mkdir -p "$screens"
screenshot_line() {
    grep -q "idle_host: screenshot $shot" "$work/host.log" || { echo "run-demo: no screenshot was written" >&2; exit 1; }
    echo "run-demo: screenshot $shot"
}

set +e
IDLE_SERVER_URL="$url" IDLE_SAMPLE_TOUR="$tour" IDLE_SAMPLE_SHOTS="$screens" "$build/bin/idle_host" --scripts "$root/game" --writable "$work/writable" --frames 0 --interval-real \
    --screenshot "$shot" ${size[@]+"${size[@]}"} ${capture[@]+"${capture[@]}"} 2>&1 |
    tee "$work/host.log"
host_rc=${PIPESTATUS[0]}
# A second run in the same writable folder starts from the installed update.
if [ "$host_rc" -eq 0 ]; then
    echo "run-demo: second run"
    IDLE_SERVER_URL="$url" IDLE_SAMPLE_TOUR=off "$build/bin/idle_host" --scripts "$root/game" --writable "$work/writable" --frames 0 \
        --interval-real ${size[@]+"${size[@]}"} 2>&1 | tee "$work/host2.log"
    host_rc=${PIPESTATUS[0]}
fi
set -e

kill -TERM "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=""
echo "--- demo server log"
cat "$work/server.log"

if [ "$host_rc" -ne 0 ]; then echo "run-demo: idle_host exited with $host_rc" >&2; exit 1; fi
if grep -q "skipping the sample login" "$work/host.log"; then
    echo "run-demo: the sample login was skipped" >&2
    exit 1
fi
if ! grep -q "login: done" "$work/host.log"; then echo "run-demo: the login did not finish" >&2; exit 1; fi
if ! grep -q "张三丰" "$work/host.log"; then echo "run-demo: the character name did not arrive intact" >&2; exit 1; fi
# The update: installed in the first run and shown at once; the second run
# starts from the installed entry script and takes the updated one once the
# update check has found it installed (the check puts it in front).
if ! grep -q "update: installed 1.0.1" "$work/host.log" ||
   ! grep -q "screen (after the update check): Scripts of update 1.0.1" "$work/host.log"; then
    echo "run-demo: the first run did not install the update" >&2; exit 1
fi
if ! grep -q "screen (at start): Scripts as installed" "$work/host2.log" ||
   ! grep -q "update: 1.0.1 is already installed" "$work/host2.log" ||
   ! grep -q "screen (after the update check): Scripts of update 1.0.1" "$work/host2.log"; then
    echo "run-demo: the second run did not start from the update" >&2; exit 1
fi
echo "run-demo: updated"
if [ "$tour" = off ]; then echo "run-demo: logged in"; screenshot_line; exit 0; fi
echo "--- the sample game's replies"
grep -a -E '^(login|tour): ' "$work/host.log" | grep -a -v '^login: reply ' || true
tour_failure=$(grep -a -m1 '^tour: failed: ' "$work/host.log" || true)
if [ -n "$tour_failure" ]; then echo "run-demo: $tour_failure" >&2; exit 1; fi
tour_domains=(items heroes fights social alliance arena store)
for domain in "${tour_domains[@]}"; do
    if ! grep -a -q "^tour: $domain: " "$work/host.log"; then
        echo "run-demo: the tour brought no reply of the $domain domain" >&2
        exit 1
    fi
done
if ! grep -a -q "^tour: done" "$work/host.log"; then echo "run-demo: the tour did not finish" >&2; exit 1; fi
if ! grep -a -q "^tour: social: friends: .*李逍遥" "$work/host.log"; then
    echo "run-demo: the friends' names did not arrive intact" >&2
    exit 1
fi
echo "run-demo: logged in and toured ${#tour_domains[@]} domains"
grep -a '^screens: ' "$work/host.log" || true
# The scripted touches of the screens hit at any surface size (left to the
# mouse with IDLE_SAMPLE_INTERACTIVE=1, they are not checked).
if [ "${IDLE_SAMPLE_INTERACTIVE:-}" != 1 ]; then
    for step in "login pressed with account" "a tap on the button's transparent corner was refused" \
                "the hero card went to the team slot"; do
        grep -a -q "^screens: $step" "$work/host.log" || { echo "run-demo: the screens missed: $step" >&2; exit 1; }
    done
fi
screenshot_line
