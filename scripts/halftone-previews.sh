#!/usr/bin/env bash
# Makes the README's halftone previews: the bundled sample printed through
# cupsfilter and our filter once per halftone choice, and the same crop of its
# photo page (page 3, 400 x 300 dots at 600 dpi, shown at twice the size) from
# each, into docs/halftones/. Prints each stream's size. Needs a build (setup.sh)
# and ImageMagick's convert.
source "$(dirname "$0")/common.sh"
imo_install_packages "${IMO_MAIN_PACKAGES[@]}" imagemagick
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for choice in DEFAULT:round-dot FINE:fine DIFFUSION:error-diffusion; do
  file="ZEVA.${choice%%:*}.600x600.hft"
  name="${choice#*:}"
  cupsfilter -e -p "$ROOT/build/ppd/krova.ppd" -m printer/krova -o "OCM_halftone=$file" \
    "$ROOT/resources/samples/sample.pdf" > "$work/$name.prn" 2> "$work/$name.log"
  mkdir -p "$work/$name"
  "$ROOT/build/bin/krova-inspect" --png "$work/$name" "$work/$name.prn" > /dev/null
  convert "$work/$name/page-003-plane-0.png" -crop 400x300+2100+1900 +repage -filter point -resize 200% \
    -colors 2 -depth 1 "$ROOT/docs/halftones/$name.png"
  echo "$name: $(stat -c %s "$work/$name.prn") stream bytes -> docs/halftones/$name.png"
done
