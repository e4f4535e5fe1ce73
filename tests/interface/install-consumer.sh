#!/bin/sh
# Installs the build into a private prefix and builds small consumers
# against it, once through the CMake package and once through pkg-config:
# the exports from C, the static codec and file API from C++.
#   install-consumer.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -eu
build=$1
source=$2
work=$3
rm -rf "$work"
mkdir -p "$work/run"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# The library is installed stripped, unless the build was told otherwise.
if grep -q '^ADPCM68_INSTALL_STRIPPED:BOOL=ON' "$build/CMakeCache.txt"; then
  for library in $(find "$work/prefix" -name 'libadpcm68.so.*' -type f); do
    if readelf -S "$library" | grep -q '\.symtab'; then
      echo "$library is not stripped" >&2
      exit 1
    fi
  done
fi

cmake -S "$source/tests/interface/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
(cd "$work/run" && "$work/cmake/consumer" && "$work/cmake/codec_consumer")
files_api=no
if [ -f "$work/prefix/include/adpcm68/files.hpp" ]; then
  files_api=yes
  (cd "$work/run" && "$work/cmake/files_consumer")
fi

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
[ -d "$work/prefix/lib64/pkgconfig" ] && export PKG_CONFIG_PATH="$work/prefix/lib64/pkgconfig"
cc -std=c11 -o "$work/pkgconfig-consumer" "$source/tests/interface/consumer/consumer.c" \
  $(pkg-config --cflags --libs adpcm68)
(cd "$work/run" && LD_LIBRARY_PATH="$(pkg-config --variable=libdir adpcm68)" \
  "$work/pkgconfig-consumer")
# The static libraries need no library path at run time.
c++ -std=c++17 -o "$work/pkgconfig-codec-consumer" \
  "$source/tests/interface/consumer/codec_consumer.cpp" $(pkg-config --cflags --libs adpcm68-codec)
(cd "$work/run" && "$work/pkgconfig-codec-consumer")
if [ "$files_api" = yes ]; then
  c++ -std=c++17 -o "$work/pkgconfig-files-consumer" \
    "$source/tests/interface/consumer/files_consumer.cpp" $(pkg-config --cflags --libs adpcm68-files)
  (cd "$work/run" && "$work/pkgconfig-files-consumer")
fi
echo "installed library found through CMake and pkg-config"
