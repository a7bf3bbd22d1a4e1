#!/usr/bin/env bash
# Runs every benchmark program in build/bin (bench_*) and prints their figures;
# each program measures our code and its reference side by side in one run.
source "$(dirname "$0")/common.sh"
"$ROOT/scripts/setup.sh"
for b in "$ROOT"/build/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  # The engine's log lines go to a file beside the figures.
  "$b" --benchmark_counters_tabular=true "$@" 2>"$ROOT/build/$(basename "$b").log"
done
