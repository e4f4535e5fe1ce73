#!/bin/sh
# SPDX-License-Identifier: MIT
# The tool's encode and decode of inputs far larger than the address space
# it is allowed: sparse WAV files of 2 GiB (one mono, one stereo for
# encode --convert) and a sparse stream of 512 MiB (2 GiB decoded),
# converted under a ulimit -v that a whole-file conversion could not live in.
#   bounded-memory.sh TOOL DIR
set -eu
tool=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
le32() {
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"
}
data=$((2 * 1024 * 1024 * 1024))
# sparse_wav FILE CHANNELS: 16-bit PCM at 44100 Hz, $data bytes of silence.
sparse_wav() {
  {
    printf 'RIFF'; le32 $((data + 36)); printf 'WAVEfmt '; le32 16
    printf '\001\000'; printf "\\00$2\\000"; le32 44100; le32 $((88200 * $2))
    printf "\\00$((2 * $2))\\000\\020\\000"
    printf 'data'; le32 $data
  } >"$1"
  truncate -s $((44 + data)) "$1"
}
sparse_wav "$dir/sparse.wav" 1
sparse_wav "$dir/stereo.wav" 2
truncate -s $((data / 4)) "$dir/sparse.adpcm68"
# 1.5 GiB of address space: the tool, its threads' stacks and malloc arenas and
# its buffers fit with room to spare; the 2 GiB input alone would not.
ulimit -v 1572864
"$tool" encode -q -f "$dir/sparse.wav" -o /dev/null
"$tool" decode -q -f "$dir/sparse.adpcm68" -o /dev/null
test "$("$tool" encode -q - -o - <"$dir/sparse.wav" | wc -c)" -eq $((data / 4))
test "$("$tool" decode -q - -o - <"$dir/sparse.adpcm68" | wc -c)" -eq $((44 + data))
# Mixed to mono: a sample a frame, a stream byte for two.
test "$("$tool" encode -q --convert "$dir/stereo.wav" -o - | wc -c)" -eq $((data / 8))
rm -rf "$dir"
