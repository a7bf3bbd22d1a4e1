#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# its corpus (fuzz/corpus/NAME, copied to build-fuzz/corpus/NAME so the
# repository's corpus stays as it is).
#
#   scripts/fuzz.sh [NAME...]      every target (or the named ones) for FUZZ_SECONDS
#                                  each (default 15: the CI bound), FUZZ_JOBS
#                                  runs at a time (default: the job count)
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

# lsan_options NAME: the leak checker's options for NAME. libcups is built
# without frame pointers: only the slow unwinder sees through it to the
# libcups function that the suppressions name (with the fast one a leak of
# libcups's PPD cache ends its stack in libcups and is reported).
lsan_options() {
  if [ "$1" = fuzz_config_ppd ]; then echo "$LSAN_OPTIONS:fast_unwind_on_malloc=0"; else echo "$LSAN_OPTIONS"; fi
}

# run_target NAME: one bounded run of NAME on its corpus; its log is
# build-fuzz/fuzz-NAME.log, its result line build-fuzz/fuzz-NAME.result.
run_target() {
  local t="$1" corpus="$ROOT/build-fuzz/corpus/$1" log="$ROOT/build-fuzz/fuzz-$1.log" rc runs
  mkdir -p "$corpus"
  [ -d "$ROOT/fuzz/corpus/$t" ] && cp -r "$ROOT/fuzz/corpus/$t/." "$corpus/"
  # Our engine and the filter log on standard error at every input; for
  # their targets it is closed (libFuzzer's own lines and the sanitizers'
  # reports still reach the log).
  local quiet=()
  case "$t" in fuzz_halftone_load | fuzz_rastertokrova) quiet=(-close_fd_mask=2) ;; esac
  set +e
  LSAN_OPTIONS="$(lsan_options "$t")" "$ROOT/build-fuzz/bin/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    "${quiet[@]}" -artifact_prefix="$ROOT/build-fuzz/artifacts/$t-" "$corpus" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "$t: ${runs:-?} executions in ${secs} s" >"$ROOT/build-fuzz/fuzz-$t.result"
  return "$rc"
}

# Each run is one single-threaded process: FUZZ_JOBS of them (the build's job
# count by default) run side by side, each for its full time.
fuzz_jobs="${FUZZ_JOBS:-$JOBS}"
mapfile -t queue < <(printf '%s\n' $targets)
failed=()
# An interrupted run leaves no fuzzer behind.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
for ((i = 0; i < ${#queue[@]}; i += fuzz_jobs)); do
  batch=("${queue[@]:i:fuzz_jobs}")
  pids=()
  for t in "${batch[@]}"; do
    echo "== fuzz $t for ${secs}s"
    rm -f "$ROOT/build-fuzz/fuzz-$t.result"
    run_target "$t" &
    pids+=($!)
  done
  for j in "${!batch[@]}"; do
    t="${batch[$j]}"
    rc=0
    wait "${pids[$j]}" || rc=$?
    cat "$ROOT/build-fuzz/fuzz-$t.result"
    if [ "$rc" -ne 0 ]; then
      grep -E "ERROR|runtime error|fuzz:|SUMMARY|Test unit written" "$ROOT/build-fuzz/fuzz-$t.log" | head -n 12 >&2
      echo "fuzz: $t failed (log: $ROOT/build-fuzz/fuzz-$t.log)" >&2
      failed+=("$t")
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
  fi
  if [ -n "${FUZZ_MERGE:-}" ]; then
    for t in "${batch[@]}"; do
      mkdir -p "$ROOT/fuzz/corpus/$t"
      before=$(find "$ROOT/fuzz/corpus/$t" -type f | wc -l)
      # An input that fails here is kept with the run's, not in the
      # current directory.
      LSAN_OPTIONS="$(lsan_options "$t")" "$ROOT/build-fuzz/bin/$t" -set_cover_merge=1 -use_counters=0 -timeout=10 \
        -artifact_prefix="$ROOT/build-fuzz/artifacts/$t-merge-" "$ROOT/fuzz/corpus/$t" "$ROOT/build-fuzz/corpus/$t" \
        >"$ROOT/build-fuzz/merge-$t.log" 2>&1
      echo "$t: corpus $before -> $(find "$ROOT/fuzz/corpus/$t" -type f | wc -l) files"
    done
  fi
done
