#!/bin/sh
# Runs the module soak (SOAK_PAGES pages, 20 by default) under valgrind's
# memcheck: no error and no definitely or indirectly lost block. Exits 77
# (skipped, with the reason printed) when valgrind is not installed.
test_program="$1"
if ! command -v valgrind >/dev/null 2>&1; then
  echo "skipped: valgrind is not installed (apt-get install valgrind)"
  exit 77
fi
SOAK_PAGES="${SOAK_PAGES:-20}" SOAK_NO_RSS=1 exec valgrind --quiet --error-exitcode=1 --leak-check=full \
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
  "$test_program" --gtest_filter=Soak.ModuleKeepsMemoryAndDescriptors
