#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The JavaScript package in Node against the native tool, on one core
# (taskset -c CORE, default 0), encoding and decoding one generated hour of
# speech-like sound at quality 0, ROUNDS rounds alternating (default 3),
# checking that both write the same bytes: the tool's whole conversion
# against encode() or decode() in Node on the samples or the stream in
# memory, and against the whole file in Node (start, read, readWav, write
# and flush included; for decode also through StreamDecoder a piece at a
# time, as the tool decodes), medians; then the gzip size of the page's
# own files (each compressed on its own, as a server sends them).
#   bench/web/hour.sh [BUILD_DIR] [WEB_DIR]     (scripts/build-web first)
set -euo pipefail
build=$(realpath "${1:-build/release}")
web=$(realpath "${2:-build/web}")
core=${CORE:-0}
rounds=${ROUNDS:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/adpcm68-signal" speech 3600 "$work/hour.wav"
"$build/tools/adpcm68" encode -q -o "$work/hour.adpcm68" "$work/hour.wav"
cat "$work/hour.wav" "$work/hour.adpcm68" >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Seconds of wall time for one run, printed to the nearest millisecond; the
# command's own output goes to $work/log.
timed() {
  local start end
  start=$(date +%s.%N)
  taskset -c "$core" "$@" >"$work/log" 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

declare -A times
# Runs one conversion of the tool and the package's, and checks their bytes.
run() {
  local label=$1 in=$2 out=$3
  shift 3
  rm -f "$out"
  sync
  times[$label]+="$(timed "$@") "
  cmp -s "$work/tool.${out##*.}" "$out" || { echo "$label: the package's bytes differ" >&2; exit 1; }
}
for ((round = 1; round <= rounds; ++round)); do
  for direction in encode decode; do
    if [ "$direction" = encode ]; then in=$work/hour.wav ext=adpcm68; else in=$work/hour.adpcm68 ext=wav; fi
    rm -f "$work/tool.$ext"
    sync
    times[$direction/tool]+="$(timed "$build/tools/adpcm68" "$direction" -q -o "$work/tool.$ext" "$in") "
    run "$direction/node" "$in" "$work/node.$ext" node "$here/convert.mjs" "$direction" "$in" "$work/node.$ext" "$web"
    times[$direction/calls]+="$(grep -o '[0-9.]* s' "$work/log" | cut -d' ' -f1) "
  done
  run decode/streamed "$work/hour.adpcm68" "$work/streamed.wav" \
    node "$here/convert.mjs" decode-streamed "$work/hour.adpcm68" "$work/streamed.wav" "$web"
done

of() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
ratio() { echo "$1 / $2" | bc -l; }
for direction in encode decode; do
  tool=$(of "$direction/tool") node=$(of "$direction/node") calls=$(of "$direction/calls")
  printf '%s one hour, quality 0, core %s: tool %.3f s; %s() in Node %.3f s (%.2f x); the whole file in Node %.3f s (%.2f x)' \
    "$direction" "$core" "$tool" "$direction" "$calls" "$(ratio "$calls" "$tool")" "$node" "$(ratio "$node" "$tool")"
  if [ "$direction" = decode ]; then
    streamed=$(of decode/streamed)
    printf ', through StreamDecoder %.3f s (%.2f x)' "$streamed" "$(ratio "$streamed" "$tool")"
  fi
  printf '; same bytes\n'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

total=0
for file in index.html page.js page.css adpcm68.js; do
  size=$(gzip -9c "$web/$file" | wc -c)
  total=$((total + size))
  printf '  %-11s %7d bytes, %6d gzip -9\n' "$file" "$(stat -c %s "$web/$file")" "$size"
done
printf "the page's own files: %d bytes gzip -9 (%.1f KiB; at most 200 KiB)\n" "$total" "$(echo "$total / 1024" | bc -l)"
((total <= 200 * 1024))
