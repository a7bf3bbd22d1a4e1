#!/usr/bin/env bash
# Installs the Debian packages the project needs when they are missing, then
# configures and builds into build/.
source "$(dirname "$0")/common.sh"
imo_install_packages "${IMO_PACKAGES[@]}"
# On CI (CI=true) no one reads the build's variable locations: without them
# (-fno-var-tracking; the same code and warnings, line tables and types kept)
# the build compiles a third faster.
ci_flags=()
if [ "${CI:-}" = true ]; then
  ci_flags=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g -fno-var-tracking -DNDEBUG"
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g -fno-var-tracking -DNDEBUG")
fi
imo_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ci_flags[@]}"
echo "== built: $ROOT/build/lib/libimokrova.so"
