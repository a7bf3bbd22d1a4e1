#!/usr/bin/env bash
# Cross-builds the project for arm64 (build-arm64/, plain build, no benchmarks)
# with Debian's aarch64 cross compilers and :arm64 libraries, and runs the test
# suite there under qemu-aarch64: the portable code paths behind the SSE2 and
# AVX2 ones, on the processors print servers run on. The build-time generators
# run through the emulator too. Skips, saying why, only when the cross
# toolchain cannot be installed.
#
#   scripts/test-arm64.sh           cross build and tests
#   scripts/test-arm64.sh --build   cross build only (scripts/package.sh)
source "$(dirname "$0")/common.sh"
build_only=0
[ "${1:-}" = "--build" ] && build_only=1

echo "== arm64: cross build and tests under qemu-aarch64"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "== arm64: skipped: the arm64 architecture is not enabled and this is not root"
    exit 0
  fi
  dpkg --add-architecture arm64
  apt-get update -qq
fi
missing=()
for p in "${IMO_ARM64_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if ! (imo_install_packages "${missing[@]}"); then
    echo "== arm64: skipped: the cross toolchain or the :arm64 libraries cannot be installed (${missing[*]})"
    exit 0
  fi
fi

# The :arm64 development packages sit beside the native ones (Multi-Arch: same);
# an installation that had to take the native ones away fails here.
for p in "${IMO_ARM64_PACKAGES[@]}"; do
  case "$p" in
    *-dev:arm64)
      native="${p%:arm64}:$(dpkg --print-architecture)"
      dpkg-query -W -f='${Status}' "$native" 2>/dev/null | grep -q "install ok installed" || {
        echo "error: $p is installed but $native is not: they do not co-install" >&2
        exit 1
      }
      ;;
  esac
done

# Left out of the arm64 run, with the reason (printed):
#   test cases (gtest's negative filter)
excluded=("CupsfilterTest.*" "Soak.FilterKeepsMemoryAndDescriptors")
reasons=("cupsfilter, a host (amd64) program, starts the filter named in the PPD itself and cannot start an arm64 one without binfmt_misc; the filter's own tests run it"
  "it starts the filter itself and measures that process's resident memory and descriptors, which under qemu-user would be the emulator's")
#   test programs (ctest -E)
excluded_tests=("krovaSoak_valgrind" "cupsdQueue_test")
test_reasons=("valgrind is a host program; the Debian valgrind has no arm64 tools on an amd64 machine"
  "cupsd, a host program, starts the queue's filter itself and cannot start an arm64 one without binfmt_misc")
if [ $build_only -eq 0 ]; then
  for i in "${!excluded[@]}"; do
    echo "== arm64: left out: ${excluded[$i]}: ${reasons[$i]}"
  done
  for i in "${!excluded_tests[@]}"; do
    echo "== arm64: left out: ${excluded_tests[$i]}: ${test_reasons[$i]}"
  done
fi

# The plain build's optimisation without its debug information: quicker to
# compile, and no one reads it in this run.
imo_build build-arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMO_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-aarch64.cmake"
readelf -h "$ROOT/build-arm64/lib/libimokrova.so" | grep -q "Machine: *AArch64" || {
  echo "error: build-arm64 did not produce arm64 code" >&2
  exit 1
}
# The generators ran on the emulated arm64: their resources are the same bytes
# as the native build's (they are installed under share/, for every machine).
if [ -d "$ROOT/build/resources" ]; then
  diff -r "$ROOT/build/resources" "$ROOT/build-arm64/resources"
fi
if [ $build_only -eq 1 ]; then
  echo "== arm64: built: $ROOT/build-arm64"
  exit 0
fi
filter=$(IFS=:; echo "${excluded[*]}")
skip=$(IFS='|'; echo "${excluded_tests[*]}")
GTEST_FILTER="-$filter" ctest --test-dir "$ROOT/build-arm64" --output-on-failure -j "$JOBS" -E "^($skip)\$" \
  --repeat until-pass:2
echo "== arm64: tests passed"
