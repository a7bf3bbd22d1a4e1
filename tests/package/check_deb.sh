#!/usr/bin/env bash
# check_deb.sh BUILD_DIR SOURCE_DIR [EMULATOR...]: makes the Debian package of
# BUILD_DIR with cpack (into a scratch directory), unpacks it into a scratch
# root with dpkg-deb -x and checks it: the exact file list and modes against
# expected-files.txt (plus the public headers and the generated resources), root
# ownership, the control fields (architecture, dependencies on runtime
# libraries only), the INI file, imokrova.pc, the programs' machine, RUNPATH and
# stripping, that the unpacked filter starts on the unpacked libraries, and
# lintian (errors fail, warnings are listed) where it is installed.
set -uo pipefail
build="$1"
src="$2"
shift 2
emulator=("$@")

fails=0
fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
}

scratch=$(mktemp -d /tmp/krovadeb.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

for tool in cpack dpkg-deb dpkg-shlibdeps readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (packages cmake, dpkg-dev, binutils)"
    exit 77
  fi
done

# ---- the package
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
debs=("$scratch"/out/imokrova_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: cpack made no single imokrova_*.deb: ${debs[*]}"
  exit 1
fi
deb="${debs[0]}"
echo "package: $(basename "$deb")"

# ---- target: from the build's library, which cpack packed
case "$(readelf -h "$build/lib/libimokrova.so" | sed -n 's/^ *Machine: *//p')" in
  *X86-64*) arch=amd64 multiarch=x86_64-linux-gnu machine="X86-64" ;;
  *AArch64*) arch=arm64 multiarch=aarch64-linux-gnu machine="AArch64" ;;
  *) echo "SKIP: no Debian package check for this machine"; exit 77 ;;
esac
[ "$(basename "$deb")" = "imokrova_$(dpkg-deb -f "$deb" Version)_$arch.deb" ] || fail "file name $(basename "$deb")"

# ---- control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = imokrova ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), expected $arch"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort -u)
for lib in libc6 libstdc++6 libcups2 libjbig0 liblcms2-2 libtiff6 zlib1g libpng16-16; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
done
# Runtime libraries only: no development package, no tool, nothing of ours.
while read -r d; do
  case "$d" in
    *-dev | *-dev:* | imokrova*) fail "Depends names $d" ;;
    lib* | zlib1g) ;;
    *) fail "Depends names $d, which is no runtime library" ;;
  esac
done <<<"$names"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './triggers' || fail "no triggers (ldconfig)"
dpkg-deb -I "$deb" triggers 2>/dev/null | grep -qx 'activate-noawait ldconfig' || fail "triggers: no ldconfig"

# ---- files and modes, against the list
expected="$scratch/expected"
: >"$expected"
while read -r mode path opt; do
  case "$mode" in '#'* | '') continue ;; esac
  path="${path//@MULTIARCH@/$multiarch}"
  if [ "$opt" = "?" ]; then
    # There when the build made it: the program of that name in the build's bin/.
    [ -e "$build/bin/$(basename "$path")" ] || continue
  fi
  echo "$mode $path" >>"$expected"
done <"$(dirname "$0")/expected-files.txt"
for h in "$src"/include/*.h; do echo "0644 usr/include/imokrova/$(basename "$h")" >>"$expected"; done
(cd "$build/resources" && find . -type f | sed 's|^\./||') | while read -r r; do
  echo "0644 usr/share/imokrova/resources/$r"
done >>"$expected"
sort -k2 -o "$expected" "$expected"

root="$scratch/root"
mkdir "$root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
(cd "$root" && find . -type f -o -type l) | sed 's|^\./||' | sort | while read -r p; do
  printf '%04o %s\n' "$(( 8#$(stat -c %a "$root/$p") ))" "$p"
done >"$scratch/found"
sort -k2 -o "$scratch/found" "$scratch/found"
if ! diff -u "$expected" "$scratch/found" >"$scratch/files.diff"; then
  echo "FAIL: file list or modes (- expected, + in the package):"
  sed -n '3,$p' "$scratch/files.diff" | grep '^[-+]'
  fails=$((fails + 1))
fi
# Directories 0755, everything owned by root.
bad_dirs=$(cd "$root" && find . -type d ! -perm 0755)
[ -z "$bad_dirs" ] || fail "directories not 0755: $bad_dirs"
bad_owner=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" {print $6}')
[ -z "$bad_owner" ] || fail "not owned by root: $bad_owner"
# The resources are the build's own bytes.
(cd "$build/resources" && find . -type f) | while read -r r; do
  cmp -s "$build/resources/$r" "$root/usr/share/imokrova/resources/$r" || echo "FAIL: resource $r differs from the build's"
done | tee "$scratch/rsc.fail"
[ -s "$scratch/rsc.fail" ] && fails=$((fails + 1))

# ---- what the files say
ini="$root/usr/lib/cups/filter/rastertokrova.ini"
grep -qx 'resourceDir=/usr/share/imokrova/resources' "$ini" || fail "INI: $(grep resourceDir "$ini")"
pc="$root/usr/lib/$multiarch/pkgconfig/imokrova.pc"
for l in 'prefix=/usr' "libdir=\${prefix}/lib/$multiarch" "includedir=\${prefix}/include/imokrova" \
         'Libs: -L${libdir} -limokrova -limxengine' 'Cflags: -I${includedir}'; do
  grep -qxF "$l" "$pc" || fail "imokrova.pc has no line '$l'"
done
if command -v pkg-config >/dev/null; then
  got=$(PKG_CONFIG_LIBDIR="$root/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
        pkg-config --cflags --libs imokrova)
  [[ "$got" == *"-I$root/usr/include/imokrova"* && "$got" == *"-limokrova -limxengine"* ]] ||
    fail "pkg-config --cflags --libs imokrova: $got"
fi
grep -q '^\*cupsFilter2: "application/vnd.cups-raster application/vnd.krova-pjl 100 rastertokrova"' \
  "$root/usr/share/cups/model/krova/krova.ppd" || fail "the PPD does not name the filter rastertokrova"

# ---- programs and libraries: machine, stripped, RUNPATH
elves=(usr/lib/cups/filter/rastertokrova usr/bin/krova-inspect usr/lib/$multiarch/libimokrova.so
       usr/lib/$multiarch/libimxengine.so)
[ -e "$root/usr/bin/krova-printer-app" ] && elves+=(usr/bin/krova-printer-app)
for e in "${elves[@]}"; do
  readelf -h "$root/$e" | grep -q "Machine: *.*$machine" || fail "$e is not $machine code"
  readelf -S "$root/$e" | grep -Eq '\.debug_|\.symtab' && fail "$e is not stripped"
  runpath=$(readelf -d "$root/$e" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/RPATH \1/p')
  case "$e" in
    usr/lib/cups/filter/*) want="\$ORIGIN/../../$multiarch" ;;
    usr/bin/krova-printer-app) want="\$ORIGIN/../lib/$multiarch" ;;
    *) want="" ;;
  esac
  [ "$runpath" = "$want" ] || fail "$e RUNPATH '$runpath', expected '$want'"
done
# The unpacked filter starts on the unpacked libraries (through its RUNPATH:
# the system has none of them where it looks): without arguments it prints
# its usage and exits 1; a missing library would give 127.
out=$(env -u LD_LIBRARY_PATH "${emulator[@]}" "$root/usr/lib/cups/filter/rastertokrova" 2>&1)
rc=$?
[ $rc -eq 1 ] && [[ "$out" == *"Usage: rastertokrova"* ]] || fail "unpacked filter: exit $rc: $out"

# ---- lintian
if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$deb" >"$scratch/lintian" 2>&1
  grep -v '^running with root privileges' "$scratch/lintian" | grep -E '^[EW]: ' | sed 's/^/lintian: /'
  grep -q '^E: ' "$scratch/lintian" && fail "lintian reports errors"
else
  echo "lintian not installed: lintian left out"
fi

if [ $fails -ne 0 ]; then
  echo "$fails check(s) failed"
  exit 1
fi
echo "package checks passed"
