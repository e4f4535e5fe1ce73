#!/bin/sh
# Installs the build into a private prefix and builds small consumers
# against it, once through the CMake package and once through pkg-config.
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

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
[ -d "$work/prefix/lib64/pkgconfig" ] && export PKG_CONFIG_PATH="$work/prefix/lib64/pkgconfig"
cc -std=c11 -o "$work/pkgconfig-consumer" "$source/tests/interface/consumer/consumer.c" \
  $(pkg-config --cflags --libs adpcm68)
(cd "$work/run" && LD_LIBRARY_PATH="$(pkg-config --variable=libdir adpcm68)" \
  "$work/pkgconfig-consumer")
echo "installed library found through CMake and pkg-config"
