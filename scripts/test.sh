#!/usr/bin/env bash
# Runs every test: set-up and build, the tests, then the same tests in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, the ThreadSanitizer
# tests, the tests that call through function pointers in a clang build with
# the function check, the arm64 cross build's tests under qemu, and bounded fuzz runs.
# Fails on the first failure, naming the stage; at the end prints the seconds
# each stage took.
source "$(dirname "$0")/common.sh"

# stage NAME: the stages below, one after another.
stage_name="" stage_start=0 stage_times=()
stage() {
  [ -n "$stage_name" ] && stage_times+=("$(printf '%6d s  %s' $((SECONDS - stage_start)) "$stage_name")")
  stage_name="$1" stage_start=$SECONDS
  [ -n "$1" ] && echo "== $1 [${SECONDS} s]"
  return 0
}
trap 'rc=$?; [ $rc -ne 0 ] && echo "== FAILED: $stage_name (exit status $rc, after ${SECONDS} s)" >&2' EXIT

stage "set-up and build (RelWithDebInfo)"
# The filter's end-to-end tests print through CUPS's own programs.
imo_install_packages "${IMO_MAIN_PACKAGES[@]}"
"$ROOT/scripts/setup.sh"

# A test that fails is run once more before the run fails: the scheduler and
# printer-application tests start servers and processes whose start-up can miss
# its time on a loaded machine. The first failure stays in the log above.
RETRY=(--repeat until-pass:2)

stage "tests (RelWithDebInfo)"
ctest --test-dir "$ROOT/build" --output-on-failure -j "$JOBS" "${RETRY[@]}"

# The sanitizer builds carry line tables only (-g1): their reports name file
# and line as with -g, and they compile a quarter faster.
SANITIZER_DEBUG=("-DCMAKE_CXX_FLAGS_DEBUG=-g1" "-DCMAKE_C_FLAGS_DEBUG=-g1")

stage "tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
imo_build build-asan -DCMAKE_BUILD_TYPE=Debug -DIMO_SANITIZE=ON -DIMO_BENCH=OFF "${SANITIZER_DEBUG[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$JOBS" "${RETRY[@]}"

stage "tests (ThreadSanitizer, tests labelled tsan)"
cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DIMO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DIMO_TSAN=ON \
  -DIMO_BENCH=OFF "${SANITIZER_DEBUG[@]}" >/dev/null
tsan_targets=$(ctest --test-dir "$ROOT/build-tsan" -N -L tsan 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p' || true)
if [ -n "$tsan_targets" ]; then
  # shellcheck disable=SC2086
  cmake --build "$ROOT/build-tsan" -j "$JOBS" --target $tsan_targets
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$ROOT/build-tsan" --output-on-failure -j "$JOBS" -L tsan
else
  echo "no tests labelled tsan"
fi

stage "tests (clang's function check, tests labelled fncheck)"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-fn" -G Ninja -DIMO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
  -DIMO_SANITIZE_FUNCTION=ON -DIMO_BENCH=OFF >/dev/null
fn_targets=$(ctest --test-dir "$ROOT/build-fn" -N -L fncheck 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p' || true)
if [ -n "$fn_targets" ]; then
  # shellcheck disable=SC2086
  cmake --build "$ROOT/build-fn" -j "$JOBS" --target $fn_targets
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$ROOT/build-fn" --output-on-failure -j "$JOBS" -L fncheck
else
  echo "no tests labelled fncheck"
fi

# The same tests on arm64: cross build run under qemu-aarch64.
stage "arm64 cross build and tests"
"$ROOT/scripts/test-arm64.sh"

stage "bounded fuzz runs"
"$ROOT/scripts/fuzz.sh"
stage ""
echo "== all tests passed [${SECONDS} s]"
printf '%s\n' "${stage_times[@]}"
