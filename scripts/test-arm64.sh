#!/usr/bin/env bash
# Cross-builds the project for arm64 (build-arm64/, plain build, no benchmarks)
# with Debian's aarch64 cross compilers and :arm64 libraries, and runs the test
# suite there under qemu-aarch64: the portable code paths behind the SSE2 and
# AVX2 ones, on the processors print servers run on. The build-time generators
# run through the emulator too. Skips, saying why, only when the cross
# toolchain cannot be installed.
source "$(dirname "$0")/common.sh"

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

# Left out of the arm64 run (gtest's negative filter):
#   CupsfilterTest.*  cupsfilter is a host (amd64) program that starts the filter
#                     named in the PPD itself; without binfmt_misc it cannot
#                     start an arm64 filter. The filter's own tests run it.
#   FilterTest.FileSizeLimitIsAnErrorNotASignal, FilterTest.WithoutIniFile*,
#   FilterTest.BandImageDumpIsTheIniFilesChoiceNotTheJobs
#                     start the filter through /bin/sh (under a file-size limit)
#                     or from a copy outside the build tree, where the emulator
#                     is not put in front of it: host behaviour, not arithmetic.
#   Soak.FilterKeepsMemoryAndDescriptors, the ctest krovaSoak_valgrind
#                     read the filter's memory from /proc, which under qemu is
#                     the emulator's, and run valgrind, which takes host code.
excluded=("CupsfilterTest.*" "FilterTest.FileSizeLimitIsAnErrorNotASignal" "FilterTest.WithoutIniFile*"
  "FilterTest.BandImageDumpIsTheIniFilesChoiceNotTheJobs" "Soak.FilterKeepsMemoryAndDescriptors")
excluded_ctests="krovaSoak_valgrind"
echo "== arm64: left out: ${excluded[*]} $excluded_ctests (host programs or host memory figures; see test-arm64.sh)"

imo_build build-arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMO_BENCH=OFF \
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
filter=$(IFS=:; echo "${excluded[*]}")
GTEST_FILTER="-$filter" ctest --test-dir "$ROOT/build-arm64" --output-on-failure -j "$JOBS" -E "^($excluded_ctests)\$"
echo "== arm64: tests passed"
