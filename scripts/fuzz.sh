#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 20) on its seed corpus in fuzz/corpus/NAME.
source "$(dirname "$0")/common.sh"
secs="${FUZZ_SECONDS:-20}"
if ! command -v clang++ >/dev/null; then
  echo "fuzz: skipped, clang++ is not installed" && exit 0
fi
cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMO_FUZZ=ON -DIMO_TESTS=OFF -DIMO_BENCH=OFF -DIMO_WERROR=ON >/dev/null
targets=$(sed -n 's/^ *imo_fuzz_target(\([A-Za-z0-9_]*\).*/\1/p' "$ROOT/fuzz/CMakeLists.txt")
if [ -z "$targets" ]; then
  echo "fuzz: no targets yet" && exit 0
fi
# shellcheck disable=SC2086
cmake --build "$ROOT/build-fuzz" -j "$JOBS" --target $targets
for t in $targets; do
  corpus="$ROOT/build-fuzz/corpus/$t"
  mkdir -p "$corpus"
  [ -d "$ROOT/fuzz/corpus/$t" ] && cp -r "$ROOT/fuzz/corpus/$t/." "$corpus/"
  echo "== fuzz $t for ${secs}s"
  "$ROOT/build-fuzz/bin/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 \
    "$corpus" 2>&1 | tail -n 3
  test "${PIPESTATUS[0]}" -eq 0 || { echo "fuzz: $t failed" >&2; exit 1; }
done
