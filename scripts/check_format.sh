#!/usr/bin/env bash
# Fails when a C or C++ source of the repository is not as .clang-format lays
# it out (clang-format 14, Debian's). Prints the files to reformat; with --fix
# reformats them. Skips, saying why, where clang-format 14 is not installed.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format check: skipped, clang-format is not installed (Debian package clang-format)"
  exit 0
fi
if ! clang-format --version | grep -q "version 14\."; then
  echo "format check: skipped, $(clang-format --version) is not version 14, which the style is kept with"
  exit 0
fi
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '^fuzz/corpus/')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
# One clang-format for all the files (a process per file takes five times as
# long); only when it finds something, one per file names them.
if clang-format --dry-run --Werror --style=file "${files[@]}" >/dev/null 2>&1; then
  echo "format check: ${#files[@]} files as .clang-format lays them out"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror --style=file "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted (scripts/check_format.sh --fix reformats them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format check: ${#files[@]} files as .clang-format lays them out"
