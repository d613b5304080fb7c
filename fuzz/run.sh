#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build for a bounded time each.
#   fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]
# BUILD_DIR: configured with CC=clang CXX=clang++ -DIDLE_SANITIZE=ON
# -DIDLE_FUZZ=ON and built with `ninja fuzz`. SECONDS defaults to 60.
# TARGETs default to all (reply_decoding request_encoding record_deserialize
# package_unpack picture_decode xml_parse xml_serialize font_render ws_reassembly
# version_list settings_file capture_line stub_line site_file).
# IDLE_FUZZ_FLAGS adds libFuzzer flags (for example "-fork=4" for 4 processes).
# Corpora grow in BUILD_DIR/fuzz-corpus/<target> (seeded on first use);
# crashing, leaking or slow inputs land in BUILD_DIR/fuzz-artifacts/<target>.
# Any crash, sanitizer report, leak, input slower than 1 s or RSS above
# 2 GiB ends the run with a non-zero status.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]}" && pwd)"
seconds="${2:-60}"
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(reply_decoding request_encoding record_deserialize package_unpack picture_decode xml_parse xml_serialize
                                             font_render ws_reassembly version_list settings_file capture_line stub_line site_file)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/bin/fuzz_seeds" "$seeds"

# Targets run side by side, one per core (IDLE_FUZZ_PARALLEL sets how many),
# each for the full SECONDS; their reports follow in order.
parallel="${IDLE_FUZZ_PARALLEL:-$(nproc)}"
run_one() {
  local t="$1"
  local corpus="$build/fuzz-corpus/$t"
  local artifacts="$build/fuzz-artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  local dict=()
  case "$t" in
    request_encoding|record_deserialize|settings_file|capture_line|stub_line) dict=(-dict="$here/json.dict") ;;
    xml_parse) dict=(-dict="$here/xml.dict") ;;
  esac
  # shellcheck disable=SC2086
  if "$build/bin/fuzz_$t" "${dict[@]}" ${IDLE_FUZZ_FLAGS:-} -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$artifacts/" \
       "$corpus" "$seeds/$t" 2> "$build/fuzz-$t.log"; then
    echo 0 > "$build/fuzz-$t.status"
  else
    echo 1 > "$build/fuzz-$t.status"
  fi
}

for t in "${targets[@]}"; do
  echo "== fuzz $t for ${seconds}s"
  rm -f "$build/fuzz-$t.status"
  run_one "$t" &
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
done
wait

status=0
for t in "${targets[@]}"; do
  artifacts="$build/fuzz-artifacts/$t"
  if [ "$(cat "$build/fuzz-$t.status" 2>/dev/null)" = 0 ]; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$build/fuzz-$t.log" || true
    echo "fuzz $t: passed"
  else
    status=1
    tail -n 60 "$build/fuzz-$t.log"
    echo "fuzz $t: FAILED (inputs in $artifacts)"
  fi
done
exit "$status"
