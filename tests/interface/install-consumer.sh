#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a private prefix, moves the prefix elsewhere
# (the packages must find everything from where they lie) and builds small
# consumers against it (build-consumers.sh).
#   install-consumer.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -eu
build=$1
source=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/installed" >/dev/null
# The library is installed stripped, unless the build was told otherwise.
if grep -q '^ADPCM68_INSTALL_STRIPPED:BOOL=ON' "$build/CMakeCache.txt"; then
  for library in $(find "$work/installed" -name 'libadpcm68.so.*' -type f); do
    if readelf -S "$library" | grep -q '\.symtab'; then
      echo "$library is not stripped" >&2
      exit 1
    fi
  done
fi
test -f "$work/installed/share/doc/adpcm68/LICENSE"
mv "$work/installed" "$work/prefix"
sh "$source/tests/interface/build-consumers.sh" "$work/prefix" "$source" "$work/consumers"
