#!/usr/bin/env bash
# Times python3 -m adpcm68 batch on local clusters of 2 and 8 workers against
# adpcm68 encode -j 2 and -j 8 on the same generated files (FILES files of
# SECONDS seconds of speech-like sound, default 360 x 10 s: one hour), and
# checks that both write the same bytes.
#   bench/python/batch_vs_tool.sh [BUILD_DIR] [FILES] [SECONDS]
set -euo pipefail
build=$(realpath "${1:-build/release}")
files=${2:-360}
seconds=${3:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PYTHONPATH=$build/python
mkdir "$work/src"
for i in $(seq -w 1 "$files"); do
  "$build/bench/adpcm68-signal" speech "$seconds" "$work/src/f$i.wav"
done
timed() {
  local label=$1
  shift
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/log" 2>&1
  end=$(date +%s.%N)
  printf '%-24s %6.2f s wall  %s\n' "$label" "$(echo "$end - $start" | bc)" \
    "$(grep -o 'in [0-9.]* s' "$work/log" | sed 's/^/converting /' || true)"
}
for jobs in 2 8; do
  rm -rf "$work/tool" "$work/batch"
  mkdir "$work/tool"
  timed "adpcm68 encode -j $jobs" "$build/tools/adpcm68" encode -q -j "$jobs" \
    --output-dir "$work/tool" "$work"/src/*.wav
  timed "batch --workers $jobs" /usr/bin/python3 -m adpcm68 batch "$work/src" "$work/batch" \
    --workers "$jobs" --no-progress
  diff -r "$work/tool" "$work/batch" >/dev/null && echo "  same bytes"
done
