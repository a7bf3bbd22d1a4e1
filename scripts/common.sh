# Shared by the scripts: repository root, package installation, build helpers.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${IMO_JOBS:-$(nproc)}"

# Debian packages the driver itself builds with: the module, the engine, the
# filter, the inspector and the resources.
IMO_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config zlib1g-dev libtiff-dev libcups2-dev
  libjbig-dev liblcms2-dev libpng-dev)

# What the tests, benchmarks and fuzz targets add: the second compiler and its
# sanitizer runtimes, GoogleTest, Google Benchmark, the TIFF and JBIG tools,
# valgrind, PAPPL and libjpeg for the printer application, ipptool
# (cups-ipp-utils) for the scheduler's and the printer application's tests, and
# cpack's helpers and lintian for the Debian package test (dpkg-dev, file), and
# clang-format for the layout check.
IMO_TEST_PACKAGES=(g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libtiff-tools
  jbigkit-bin valgrind libpappl-dev libjpeg-dev cups-ipp-utils dpkg-dev file lintian clang-format)

# Everything the project builds, tests and runs with.
IMO_PACKAGES=("${IMO_BUILD_PACKAGES[@]}" "${IMO_TEST_PACKAGES[@]}")

# What printing adds: CUPS (cupsd, lp, lpadmin, cupsfilter, cupstestppd),
# cups-filters' pdftopdf and gstoraster, Ghostscript.
IMO_MAIN_PACKAGES=(cups cups-client cups-filters ghostscript)

# The arm64 cross build (scripts/test-arm64.sh): Debian's cross compilers,
# qemu-user to run its programs, and the :arm64 libraries it builds and runs
# with (co-installable with the amd64 ones).
IMO_ARM64_PACKAGES=(g++-aarch64-linux-gnu qemu-user libc6:arm64 libstdc++6:arm64
  zlib1g-dev:arm64 libtiff-dev:arm64 libcups2-dev:arm64 libjbig-dev:arm64 liblcms2-dev:arm64
  libpng-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64)

# Installs every package of the list that is missing (needs root, as on CI).
imo_install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
      echo "error: packages missing and not root: ${missing[*]}" >&2
      exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# imo_build DIR [cmake args...]: configure (once) and build DIR with its tests
# (also where scripts/main.sh configured DIR without them).
imo_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DIMO_WERROR=ON -DIMO_TESTS=ON "$@" >/dev/null
  cmake --build "$ROOT/$dir" -j "$JOBS"
}
