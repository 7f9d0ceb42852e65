#!/usr/bin/env bash
# The README's first command on a machine without a display: it brings up
# a desktop of its own and records a demo clip, which must be a real
# recording (two streams, five seconds, sound in it).
#   check-run-app-demo.sh BUILD_DIR
set -euo pipefail
BUILD_DIR=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$WORK/demo.mp4
# On a display number nobody uses (other test runs may have one up too).
display=137
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
# A desktop of its own, so that the test desktop this runs on stays as it is.
env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER \
  QUILLON_BUILD_DIR="$BUILD_DIR" QUILLON_DEMO_FILE="$out" \
  QUILLON_DESKTOP_DIR="$WORK/desktop" QUILLON_DISPLAY=":$display" XDG_RUNTIME_DIR="$WORK/runtime" \
  timeout 240 "$ROOT/scripts/run-app.sh" >"$WORK/log" 2>&1 || { cat "$WORK/log" >&2; fail "run-app.sh failed"; }
grep -q "demo recording: $out" "$WORK/log" || { cat "$WORK/log" >&2; fail "no demo recording announced"; }

streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$out" | tr '\n' ' ')
[ "$streams" = "h264 aac " ] || fail "streams: $streams"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
awk -v d="$duration" 'BEGIN { exit !(d > 4.5 && d < 6.0) }' || fail "duration $duration"
errors=$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1)
[ -z "$errors" ] || fail "decode errors: $errors"
volume=$(ffmpeg -nostdin -i "$out" -map 0:a -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(-*[0-9.]*\) dB/\1/p')
awk -v v="$volume" 'BEGIN { exit !(v > -20) }' || fail "no sound in the demo (max volume $volume dB)"
echo "demo: $streams${duration} s, max volume $volume dB"
