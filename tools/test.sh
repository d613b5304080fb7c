#!/usr/bin/env bash
# Installs what the project needs, configures, builds and runs every test.
# Usage: tools/test.sh [build-dir]                           (default: build)
#        tools/test.sh --browser [build-dir [native-build]]  (default: build-web, build)
# --browser builds the WebAssembly target with Debian's emscripten (its
# libraries from Debian's source packages, cached in build-dir/deps) and
# runs the browser tests in headless Chromium; the game's test compares
# with native-build's demo server and renderer (built when missing).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1:-}" = "--browser" ]; then
  build="${2:-$here/build-web}"
  native="${3:-$here/build}"
  mkdir -p "$build" "$native"
  build="$(cd "$build" && pwd)"
  native="$(cd "$native" && pwd)"
  # The browser's game test compares with the native headless renderer and
  # talks to the native demo server.
  "$here/tools/install-deps.sh"
  [ -f "$native/build.ninja" ] || cmake -S "$here" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$native" --target demo_server idle_host package-sign
  "$here/tools/install-web.sh"
  "$here/tools/web/build-deps.sh" "$build/deps"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/web.cmake" -DIDLE_WEB_DEPS="$build/deps/prefix" -DIDLE_BUILD_BENCH=OFF \
    -DIDLE_NATIVE_BIN="$native/bin"
  cmake --build "$build"
  ctest --test-dir "$build" --output-on-failure
  exit 0
fi

build="${1:-$here/build}"
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
