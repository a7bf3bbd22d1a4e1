#!/usr/bin/env bash
# The main job: installs what is missing, builds, prints the bundled sample
# document through CUPS's own tools (cupsfilter: pdftopdf, gstoraster) and our
# filter rastertokrova into out/sample.prn, runs the stream inspector on it and
# leaves PNG previews of every page in out/.
#
#   scripts/main.sh [-o name=value ...]     options as for lp, e.g. -o Duplex=DuplexNoTumble
source "$(dirname "$0")/common.sh"
# Only what printing needs: the driver's build tools and libraries, CUPS and
# Ghostscript (scripts/test.sh adds the test tools).
imo_install_packages "${IMO_BUILD_PACKAGES[@]}" "${IMO_MAIN_PACKAGES[@]}"
# The build of scripts/setup.sh without the tests (GoogleTest need not be
# there), limited to what printing needs: the module, the engine, the filter,
# the resources and the inspector.
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DIMO_WERROR=ON -DIMO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" -j "$JOBS" --target rastertokrova krova-inspect imx_resources

OUT="$ROOT/out"
PPD="$ROOT/build/ppd/krova.ppd"
SAMPLE="$ROOT/resources/samples/sample.pdf"
INSPECT="$ROOT/build/bin/krova-inspect"
CUPSFILTER="$(command -v cupsfilter || echo /usr/sbin/cupsfilter)"
mkdir -p "$OUT"
rm -f "$OUT"/*.png "$OUT/sample.prn"

echo "== printing $SAMPLE"
# -e: use the PPD's filters (*cupsFilter2: our filter); -m printer/x: to the printer's own data.
if ! "$CUPSFILTER" -e -p "$PPD" -m printer/x "$@" "$SAMPLE" >"$OUT/sample.prn" 2>"$OUT/filter.log"; then
  grep -E '^(ERROR|WARNING):' "$OUT/filter.log" >&2 || true
  echo "error: cupsfilter failed; the whole log is $OUT/filter.log" >&2
  exit 1
fi
grep -E '^(ERROR|WARNING|PAGE):' "$OUT/filter.log" || true

echo "== inspecting $OUT/sample.prn"
"$INSPECT" --png "$OUT" "$OUT/sample.prn" >"$OUT/inspect.txt"

echo
echo "printer stream:  $OUT/sample.prn ($(stat -c %s "$OUT/sample.prn") bytes)"
echo "filter log:      $OUT/filter.log"
echo "page previews:   $(cd "$OUT" && ls -1 *.png 2>/dev/null | sed "s|^|$OUT/|" | tr '\n' ' ')"
echo "inspector:       $OUT/inspect.txt"
echo
cat "$OUT/inspect.txt"
