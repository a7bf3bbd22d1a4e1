#!/usr/bin/env bash
# Lists the dynamic symbols a library defines and fails on any name outside the
# module's exported families (internal helpers must stay hidden).
set -euo pipefail
lib="$1"
allowed='^(__odr_asan\.|__asan|__ubsan|Imo[A-Z]|Imx[A-Z]|Kvd[A-Z]|Pal[A-Z]|Pil[A-Z]|LnxPal|fs__|tlsf_|inflate_skip|Ini[A-Z]|ConfigIntGet$|ConfigStringGet$|gPageStartEndNotMatch$|blankSideInfo$|palMemoryHeap$|__init_heap$|__term_heap$|LookupTableMatrix$|_Zn[wa]m|_Zd[la]Pv|_init$|_fini$|_edata$|_end$|__bss_start$)'
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
  echo "names that must not leave $(basename "$lib"):"
  echo "$bad"
  exit 1
fi
for internal in EncodeQueueWrite ChunkItemAdd ChunkWrite ChunkExtendWrite ConfigExprEval HalftonesInit ProfilesInit; do
  if nm -D --defined-only "$lib" | awk '{print $3}' | grep -qx "$internal"; then
    echo "internal operation exported: $internal"; exit 1
  fi
done
echo "exports of $(basename "$lib"): $(nm -D --defined-only "$lib" | wc -l) names, all in the exported families"
