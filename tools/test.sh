#!/usr/bin/env bash
# Installs what the project needs, configures, builds and runs every test.
# Usage: tools/test.sh [build-dir]             (default: build)
#        tools/test.sh --browser [build-dir]   (default: build-web)
# --browser builds the WebAssembly target with Debian's emscripten (its
# libraries from Debian's source packages, cached in build-dir/deps) and
# runs the browser tests in headless Chromium.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1:-}" = "--browser" ]; then
  build="${2:-$here/build-web}"
  "$here/tools/install-web.sh"
  "$here/tools/web/build-deps.sh" "$build/deps"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/web.cmake" -DIDLE_WEB_DEPS="$build/deps/prefix" -DIDLE_BUILD_BENCH=OFF
  cmake --build "$build"
  ctest --test-dir "$build" --output-on-failure
  exit 0
fi

build="${1:-$here/build}"
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
