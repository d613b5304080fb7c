#!/usr/bin/env bash
# Builds and runs the benchmarks, writing their results as JSON so that two
# commits can be compared (bench/*.cpp, target idle_bench).
# Usage: tools/bench.sh [build-dir] [benchmark flags...]   (default: build)
# Output: <build-dir>/bench.json (and the usual table on standard output),
# with Mesa's software rasteriser on one thread; then the sprite benchmarks
# again on four threads into <build-dir>/bench-4-threads.json (each file's
# "targets" table holds the targets of its thread count).
# Example: tools/bench.sh build --benchmark_filter=ReplyPath
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift $(( $# > 0 ? 1 : 0 ))

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target idle_bench
rm -f "$build/bench-4-threads.json"
"$build/bin/idle_bench" --benchmark_out="$build/bench.json" --benchmark_out_format=json "$@"
echo "bench: results in $build/bench.json"
# A filter given by the caller says what to run; otherwise the second pass.
if ! printf '%s\n' "$@" | grep -q -- '--benchmark_filter'; then
  "$build/bin/idle_bench" --rasteriser_threads=4 --benchmark_out="$build/bench-4-threads.json" \
    --benchmark_out_format=json "$@" --benchmark_filter='^BM_Sprites'
  echo "bench: results with four rasteriser threads in $build/bench-4-threads.json"
fi
# A benchmark that checks a budget reports an error when it is over it.
for out in "$build/bench.json" "$build/bench-4-threads.json"; do
  [ -f "$out" ] || continue
  if grep -Eq '"error_occurred" *: *true' "$out"; then
    echo "bench: a benchmark reported an error:" >&2
    grep '"error_message"' "$out" >&2
    exit 1
  fi
done
