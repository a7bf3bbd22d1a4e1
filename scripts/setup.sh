#!/usr/bin/env bash
# Installs the Debian packages the project needs when they are missing, then
# configures and builds into build/.
source "$(dirname "$0")/common.sh"
imo_install_packages "${IMO_PACKAGES[@]}"
imo_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== built: $ROOT/build/lib/libimokrova.so"
