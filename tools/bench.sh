#!/usr/bin/env bash
# Builds and runs the benchmarks, writing their results as JSON so that two
# commits can be compared (bench/*.cpp, target idle_bench).
# Usage: tools/bench.sh [build-dir] [benchmark flags...]   (default: build)
# Output: <build-dir>/bench.json (and the usual table on standard output).
# Example: tools/bench.sh build --benchmark_filter=ReplyPath
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift $(( $# > 0 ? 1 : 0 ))

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target idle_bench
"$build/bin/idle_bench" --benchmark_out="$build/bench.json" --benchmark_out_format=json "$@"
echo "bench: results in $build/bench.json"
# A benchmark that checks a budget reports an error when it is over it.
if grep -Eq '"error_occurred" *: *true' "$build/bench.json"; then
  echo "bench: a benchmark reported an error:" >&2
  grep '"error_message"' "$build/bench.json" >&2
  exit 1
fi
