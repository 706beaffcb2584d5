#!/usr/bin/env bash
# Runs the libFuzzer harnesses (tests/fuzz) of the fuzz build.
#   bash tools/fuzz.sh TARGET SECONDS   one harness: png, scene, input_script, settings, prefs,
#                                       store_file, ads_script, replay
#   bash tools/fuzz.sh all SECONDS      each harness in turn, SECONDS each
# Builds the fuzz preset first if needed (clang 14, ASan + UBSan). Each run starts from the
# committed seed corpus tests/fuzz/corpus/<target>/ and writes the inputs it finds to a
# scratch folder (build/fuzz/work/<target>/, or $FUZZ_WORK/<target>/), never to the seed
# corpus. A crash, leak, hang or sanitizer report stops the run, leaves the input as
# crash-* / leak-* / timeout-* in that folder, and makes this script exit non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(png scene input_script settings prefs store_file ads_script replay)
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: bash tools/fuzz.sh TARGET|all SECONDS (targets: ${targets[*]})" >&2
  exit 2
fi
if [ "$1" = all ]; then
  run=("${targets[@]}")
elif [[ " ${targets[*]} " == *" $1 "* ]]; then
  run=("$1")
else
  echo "fuzz.sh: unknown target '$1' (targets: ${targets[*]})" >&2
  exit 2
fi
seconds="$2"

bash tools/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$(nproc)" >/dev/null

# The largest input each harness is given: big enough for the seed files, small enough that
# a run explores the formats rather than sheer size.
max_len() {
  case "$1" in
    png) echo 8192 ;;
    scene | store_file) echo 16384 ;;
    replay) echo 8192 ;;
    prefs) echo 256 ;;
    *) echo 4096 ;;
  esac
}

work="${FUZZ_WORK:-build/fuzz/work}"
status=0
for t in "${run[@]}"; do
  dir="$work/$t"
  mkdir -p "$dir/corpus"
  echo "== fuzz $t for ${seconds}s (new inputs and findings in $dir) =="
  # The harnesses write each input to a file in a scratch folder: in memory when /dev/shm
  # is there, as disk writes would make them wait. Removed after the run, crash or not.
  base="$dir"
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
  scratch="$(mktemp -d "$base/ks-fuzz-$t.XXXXXX")"
  if ! TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build/fuzz/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" \
    "$dir/corpus" "tests/fuzz/corpus/$t" 2>"$dir/log"; then
    status=1
    echo "fuzz $t: FAILED (see $dir/log)"
    grep -E "^==[0-9]+==ERROR|SUMMARY|runtime error|Test unit written" "$dir/log" || true
  fi
  rm -rf "$scratch"
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE" "$dir/log" || true
done
exit "$status"
