#!/usr/bin/env bash
# The JavaScript package in Node against the native tool, on one core
# (taskset -c CORE, default 0), encoding and decoding one generated hour of
# speech-like sound at quality 0, ROUNDS rounds alternating (default 3),
# checking that both write the same bytes: the tool's whole conversion
# against encode() or decode() in Node on the samples or the stream in
# memory, and against the whole file in Node (start, read, readWav, write
# and flush included), medians; then the gzip size of the page's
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
for ((round = 1; round <= rounds; ++round)); do
  for direction in encode decode; do
    if [ "$direction" = encode ]; then in=$work/hour.wav ext=adpcm68; else in=$work/hour.adpcm68 ext=wav; fi
    rm -f "$work/tool.$ext" "$work/node.$ext"
    sync
    times[$direction/tool]+="$(timed "$build/tools/adpcm68" "$direction" -q -o "$work/tool.$ext" "$in") "
    sync
    times[$direction/node]+="$(timed node "$here/convert.mjs" "$direction" "$in" "$work/node.$ext" "$web") "
    times[$direction/calls]+="$(grep -o '[0-9.]* s' "$work/log" | cut -d' ' -f1) "
    cmp -s "$work/tool.$ext" "$work/node.$ext" || { echo "$direction: the package's bytes differ" >&2; exit 1; }
  done
done

for direction in encode decode; do
  tool=$(tr ' ' '\n' <<<"${times[$direction/tool]}" | grep . | median)
  node=$(tr ' ' '\n' <<<"${times[$direction/node]}" | grep . | median)
  calls=$(tr ' ' '\n' <<<"${times[$direction/calls]}" | grep . | median)
  printf '%s one hour, quality 0, core %s: tool %.3f s; %s() in Node %.3f s (%.2f x); the whole file in Node %.3f s (%.2f x); same bytes\n' \
    "$direction" "$core" "$tool" "$direction" "$calls" "$(echo "$calls / $tool" | bc -l)" "$node" "$(echo "$node / $tool" | bc -l)"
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
