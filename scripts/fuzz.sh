#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# its corpus (fuzz/corpus/NAME, copied to build-fuzz/corpus/NAME so the
# repository's corpus stays as it is).
#
#   scripts/fuzz.sh [NAME...]      every target (or the named ones) for FUZZ_SECONDS
#                                  each (default 15: the CI bound)
#   FUZZ_SECONDS=3600 scripts/fuzz.sh   an hour per target, by hand
#   scripts/fuzz.sh --long [NAME...]    the same as FUZZ_SECONDS=3600
#
# A crash, leak or sanitizer report fails the script; the input is kept as
# build-fuzz/artifacts/NAME-crash-... (add it to fuzz/corpus/NAME under a
# name that says what it does once the fault is mended). The executions of
# each run are printed ("NAME: N executions in S s").
#
#   FUZZ_MERGE=1 scripts/fuzz.sh --long NAME   after the run, adds to
#                                  fuzz/corpus/NAME the few inputs of the run
#                                  that reach code the corpus does not (a
#                                  greedy set cover over edge coverage); the
#                                  files already there are kept
source "$(dirname "$0")/common.sh"
secs="${FUZZ_SECONDS:-15}"
if [ "${1:-}" = "--long" ]; then
  secs=3600
  shift
fi
if ! command -v clang++ >/dev/null; then
  echo "fuzz: skipped, clang++ is not installed" && exit 0
fi
cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMO_FUZZ=ON -DIMO_TESTS=OFF -DIMO_BENCH=OFF -DIMO_WERROR=ON >/dev/null
targets=$(sed -n 's/^ *imo_fuzz_target(\([A-Za-z0-9_]*\).*/\1/p' "$ROOT/fuzz/CMakeLists.txt")
if [ $# -gt 0 ]; then
  targets="$*"
fi
if [ -z "$targets" ]; then
  echo "fuzz: no targets yet" && exit 0
fi
# shellcheck disable=SC2086
cmake --build "$ROOT/build-fuzz" -j "$JOBS" --target $targets
# Every undefined-behaviour report stops the run; libcups's own leaks on
# malformed PPD files are not ours.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp"
mkdir -p "$ROOT/build-fuzz/artifacts"
for t in $targets; do
  corpus="$ROOT/build-fuzz/corpus/$t"
  mkdir -p "$corpus"
  [ -d "$ROOT/fuzz/corpus/$t" ] && cp -r "$ROOT/fuzz/corpus/$t/." "$corpus/"
  echo "== fuzz $t for ${secs}s"
  log="$ROOT/build-fuzz/fuzz-$t.log"
  # Our engine and the filter log on standard error at every input; for
  # their targets it is closed (libFuzzer's own lines and the sanitizers'
  # reports still reach the log).
  quiet=()
  case "$t" in fuzz_halftone_load | fuzz_rastertokrova) quiet=(-close_fd_mask=2) ;; esac
  # libcups is built without frame pointers: only the slow unwinder sees
  # through it to the libcups function that the suppressions name.
  lsan="$LSAN_OPTIONS"
  [ "$t" = fuzz_config_ppd ] && lsan="$LSAN_OPTIONS:fast_unwind_on_malloc=0"
  set +e
  LSAN_OPTIONS="$lsan" "$ROOT/build-fuzz/bin/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    "${quiet[@]}" -artifact_prefix="$ROOT/build-fuzz/artifacts/$t-" "$corpus" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "$t: ${runs:-?} executions in ${secs} s"
  if [ "$rc" -ne 0 ]; then
    grep -E "ERROR|runtime error|fuzz:|SUMMARY|Test unit written" "$log" | head -n 12 >&2
    echo "fuzz: $t failed (log: $log)" >&2
    exit 1
  fi
  if [ -n "${FUZZ_MERGE:-}" ]; then
    mkdir -p "$ROOT/fuzz/corpus/$t"
    before=$(find "$ROOT/fuzz/corpus/$t" -type f | wc -l)
    "$ROOT/build-fuzz/bin/$t" -set_cover_merge=1 -use_counters=0 -timeout=10 "$ROOT/fuzz/corpus/$t" "$corpus" \
      >"$ROOT/build-fuzz/merge-$t.log" 2>&1
    echo "$t: corpus $before -> $(find "$ROOT/fuzz/corpus/$t" -type f | wc -l) files"
  fi
done
