#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds small consumers against an installed prefix, once through the CMake
# package and once through pkg-config, and runs them: the exports from C,
# the static codec and file API from C++. The package is checked to export
# only its public targets and to name no library by a path outside it.
#   build-consumers.sh PREFIX SOURCE_DIR WORK_DIR
set -eu
prefix=$1
source=$2
work=$3
rm -rf "$work"
mkdir -p "$work/run"

package=$(find "$prefix" -name adpcm68Config.cmake -path '*/cmake/adpcm68/*')
package_dir=$(dirname "$package")
targets=$(sed -n 's/^add_library(\([^ ]*\) .*IMPORTED.*/\1/p' "$package_dir"/*Targets.cmake | sort | tr '\n' ' ')
case "$targets" in
  "adpcm68::adpcm68 adpcm68::codec " | "adpcm68::adpcm68 adpcm68::codec adpcm68::files ") ;;
  *) echo "the CMake package exports: $targets" >&2; exit 1 ;;
esac
if grep -n '"/[^"]' "$package_dir"/*.cmake | grep -v '^[^:]*:[0-9]*:#'; then
  echo "the CMake package names an absolute path (above)" >&2
  exit 1
fi

cmake -S "$source/tests/interface/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
(cd "$work/run" && "$work/cmake/consumer" && "$work/cmake/codec_consumer")
files_api=no
if [ -f "$prefix/include/adpcm68/files.hpp" ]; then
  files_api=yes
  (cd "$work/run" && "$work/cmake/files_consumer")
fi

PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name adpcm68.pc)")
export PKG_CONFIG_PATH
cc -std=c11 -o "$work/pkgconfig-consumer" "$source/tests/interface/consumer/consumer.c" \
  $(pkg-config --cflags --libs adpcm68)
(cd "$work/run" && LD_LIBRARY_PATH="$(pkg-config --variable=libdir adpcm68)" \
  "$work/pkgconfig-consumer")
# The static libraries need no library path at run time; what they link
# themselves comes with --static.
c++ -std=c++17 -o "$work/pkgconfig-codec-consumer" \
  "$source/tests/interface/consumer/codec_consumer.cpp" \
  $(pkg-config --static --cflags --libs adpcm68-codec)
(cd "$work/run" && "$work/pkgconfig-codec-consumer")
if [ "$files_api" = yes ]; then
  if pkg-config --libs adpcm68-files | grep -q -e '-lsoxr' -e '-lasound' -e '-lsndfile'; then
    echo "adpcm68-files.pc names its private libraries in Libs" >&2
    exit 1
  fi
  c++ -std=c++17 -o "$work/pkgconfig-files-consumer" \
    "$source/tests/interface/consumer/files_consumer.cpp" \
    $(pkg-config --static --cflags --libs adpcm68-files)
  (cd "$work/run" && "$work/pkgconfig-files-consumer")
fi
echo "library in $prefix found through CMake and pkg-config"
