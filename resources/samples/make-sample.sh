#!/usr/bin/env bash
# Makes sample.pdf from sample.ps (our own PostScript program) with Ghostscript.
# The PDF is committed; run this again after changing sample.ps.
set -euo pipefail
cd "$(dirname "$0")"
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 \
   -sOutputFile=sample.pdf sample.ps
echo "wrote $(pwd)/sample.pdf"
