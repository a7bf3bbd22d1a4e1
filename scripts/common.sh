# Shared by the scripts: repository root, package installation, build helpers.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${IMO_JOBS:-$(nproc)}"

# Debian packages the project builds, tests and runs with.
IMO_PACKAGES=(build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libtiff-dev libtiff-tools libcups2-dev
  libjbig-dev jbigkit-bin liblcms2-dev libpng-dev valgrind libpappl-dev libjpeg-dev)

# What the main job (scripts/main.sh) adds: CUPS's own tools to print the sample
# (cupsfilter, pdftopdf, gstoraster, Ghostscript) and cupstestppd; ipptool
# (cups-ipp-utils) for the printer application's tests.
IMO_MAIN_PACKAGES=(cups cups-client cups-filters ghostscript cups-ipp-utils)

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

# imo_build DIR [cmake args...]: configure (once) and build DIR.
imo_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DIMO_WERROR=ON "$@" >/dev/null
  cmake --build "$ROOT/$dir" -j "$JOBS"
}
