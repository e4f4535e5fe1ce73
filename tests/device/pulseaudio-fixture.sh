#!/bin/sh
# SPDX-License-Identifier: MIT
# Starts or stops a private PulseAudio server for the device tests: its
# default source is the monitor of a null sink, so what is played into the
# sink is what the default capture device records.
#   pulseaudio-fixture.sh start|stop DIR
set -eu
action=$1
dir=$2
export XDG_RUNTIME_DIR="$dir/run"
case "$action" in
start)
  command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; exit 1; }
  if [ -f "$XDG_RUNTIME_DIR/pulse/pid" ]; then
    kill "$(cat "$XDG_RUNTIME_DIR/pulse/pid")" 2>/dev/null || true
  fi
  rm -rf "$dir"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  cat >"$dir/server.pa" <<'CONF'
load-module module-null-sink sink_name=adpcm68_test rate=44100 channels=1
set-default-sink adpcm68_test
set-default-source adpcm68_test.monitor
load-module module-native-protocol-unix
CONF
  HOME="$dir" pulseaudio -n -F "$dir/server.pa" --exit-idle-time=-1 --daemonize=yes \
    --log-target="file:$dir/pulseaudio.log" --disallow-exit=false
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && exit 0
    sleep 0.5
  done
  echo "pulseaudio did not start; see $dir/pulseaudio.log" >&2
  exit 1
  ;;
stop)
  if [ -f "$XDG_RUNTIME_DIR/pulse/pid" ]; then
    kill "$(cat "$XDG_RUNTIME_DIR/pulse/pid")" 2>/dev/null || true
  fi
  ;;
esac
