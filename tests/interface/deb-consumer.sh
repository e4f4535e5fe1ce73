#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package of the build with cpack, checks what it holds
# and declares, extracts it into a private root, moves that root elsewhere
# and builds consumers against its /usr (build-consumers.sh); the extracted
# tool runs from there too.
#   deb-consumer.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -eu
build=$1
source=$2
work=$3
rm -rf "$work"
mkdir -p "$work/package"
(cd "$work/package" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
version=$(sed -n 's/^#define ADPCM68_VERSION_STRING "\(.*\)"/\1/p' "$source/include/adpcm68/version.h")
deb="$work/package/adpcm68_${version}_$(dpkg --print-architecture).deb"
test -f "$deb" || { echo "no $deb" >&2; ls "$work/package" >&2; exit 1; }

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' > "$work/contents"
for path in /usr/bin/adpcm68 /usr/lib/libadpcm68.so.1 /usr/lib/libadpcm68.so \
  /usr/include/adpcm68.h /usr/include/adpcm68/codec.hpp /usr/include/adpcm68/files.hpp \
  /usr/include/adpcm68/version.h /usr/share/man/man1/adpcm68.1.gz \
  /usr/share/bash-completion/completions/adpcm68 /usr/lib/pkgconfig/adpcm68.pc \
  /usr/lib/pkgconfig/adpcm68-codec.pc /usr/lib/pkgconfig/adpcm68-files.pc \
  /usr/lib/cmake/adpcm68/adpcm68Config.cmake /usr/share/doc/adpcm68/LICENSE; do
  grep -qx "$path" "$work/contents" || { echo "$deb lacks $path" >&2; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libstdc++6 libasound2 libsndfile1 libsoxr0 libcairo2; do
  echo "$depends" | grep -q "\\b$package\\b" || {
    echo "$deb does not depend on $package: $depends" >&2
    exit 1
  }
done

dpkg-deb -x "$deb" "$work/extracted"
mv "$work/extracted" "$work/root"
"$work/root/usr/bin/adpcm68" --version >/dev/null
sh "$source/tests/interface/build-consumers.sh" "$work/root/usr" "$source" "$work/consumers"
