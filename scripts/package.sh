#!/usr/bin/env bash
# Makes the Debian packages into out/packages/: imokrova_<version>_amd64.deb
# from the native build (build/) and imokrova_<version>_arm64.deb from the arm64
# cross build (build-arm64/, skipped with the reason where the cross toolchain
# cannot be installed), each checked by tests/package/check_deb.sh (file list,
# control fields, RUNPATH, lintian). Install one with `apt-get install ./FILE`.
source "$(dirname "$0")/common.sh"
imo_install_packages "${IMO_PACKAGES[@]}"
"$ROOT/scripts/setup.sh"
out="$ROOT/out/packages"
mkdir -p "$out"

# package DIR [EMULATOR...]: the package of build directory DIR, into out/.
package() {
  local dir="$1"; shift
  echo "== package: $dir"
  bash "$ROOT/tests/package/check_deb.sh" "$ROOT/$dir" "$ROOT" "$@"
  (cd "$ROOT/$dir" && cpack -G DEB -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
}

package build
"$ROOT/scripts/test-arm64.sh" --build | tee "$ROOT/out/package-arm64.log"
if [ -f "$ROOT/build-arm64/CMakeCache.txt" ] && ! grep -q "^== arm64: skipped" "$ROOT/out/package-arm64.log"; then
  package build-arm64 "$(command -v qemu-aarch64)"
fi
rm -f "$ROOT/out/package-arm64.log"
echo "== packages:"
ls -l "$out"/*.deb
