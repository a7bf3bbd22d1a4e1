#!/usr/bin/env bash
# Runs every test: set-up and build, the tests, then the same tests in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, the ThreadSanitizer
# tests, the tests that call through function pointers in a clang build with
# the function check, the arm64 cross build's tests under qemu, and bounded fuzz runs.
# Fails on the first failure.
source "$(dirname "$0")/common.sh"
# The filter's end-to-end tests print through CUPS's own programs.
imo_install_packages "${IMO_MAIN_PACKAGES[@]}"
"$ROOT/scripts/setup.sh"

# A test that fails is run once more before the run fails: the scheduler and
# printer-application tests start servers and processes whose start-up can miss
# its time on a loaded machine. The first failure stays in the log above.
RETRY=(--repeat until-pass:2)

echo "== tests (RelWithDebInfo) [${SECONDS} s]"
ctest --test-dir "$ROOT/build" --output-on-failure -j "$JOBS" "${RETRY[@]}"

echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer) [${SECONDS} s]"
imo_build build-asan -DCMAKE_BUILD_TYPE=Debug -DIMO_SANITIZE=ON -DIMO_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$JOBS" "${RETRY[@]}"

echo "== tests (ThreadSanitizer, tests labelled tsan) [${SECONDS} s]"
cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DIMO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DIMO_TSAN=ON \
  -DIMO_BENCH=OFF >/dev/null
tsan_targets=$(ctest --test-dir "$ROOT/build-tsan" -N -L tsan 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p' || true)
if [ -n "$tsan_targets" ]; then
  # shellcheck disable=SC2086
  cmake --build "$ROOT/build-tsan" -j "$JOBS" --target $tsan_targets
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$ROOT/build-tsan" --output-on-failure -L tsan
else
  echo "no tests labelled tsan"
fi

echo "== tests (clang's function check, tests labelled fncheck) [${SECONDS} s]"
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
"$ROOT/scripts/test-arm64.sh"

echo "== bounded fuzz runs [${SECONDS} s]"
"$ROOT/scripts/fuzz.sh"
echo "== all tests passed [${SECONDS} s]"
