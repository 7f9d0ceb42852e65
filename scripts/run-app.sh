#!/usr/bin/env bash
# Installs what is needed, builds and starts Quillon. Without a display it
# brings up the test desktop and records a short demo clip instead.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/utf8-locale.sh
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR=${QUILLON_BUILD_DIR:-build}

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$BUILD_DIR/src/quillon"
fi

trap '"$ROOT/scripts/test-desktop.sh" stop >/dev/null 2>&1 || true' EXIT
desktop_env=$(scripts/test-desktop.sh start) || { echo "run-app: the test desktop did not start" >&2; exit 1; }
eval "$desktop_env"
RECORDER=$BUILD_DIR/tools/quillon-record/quillon-record
if [ -f "$RECORDER" ] && [ -x "$RECORDER" ]; then
  out=${QUILLON_DEMO_FILE:-$PWD/quillon-demo.mp4}
  # Something to look at and to listen to while recording.
  xclock -update 1 -geometry 400x400+760+340 >/dev/null 2>&1 &
  clock=$!
  (sleep 0.5; timeout 6 pacat --device=speaker --raw --format=s16le --rate=44100 --channels=1 \
     < <(sox -n -r 44100 -c 1 -b 16 -e signed -t raw - synth 5 sine 440 2>/dev/null)) &
  player=$!
  "$RECORDER" --output "$out" --overwrite --duration 5 --audio system
  kill $clock 2>/dev/null || true
  wait $player 2>/dev/null || true  # the tone ends before the sound server does
  echo "demo recording: $out"
else
  echo "no display: starting Quillon on the test desktop ($DISPLAY) for 10 s"
  timeout 10 "$BUILD_DIR/src/quillon" || true
fi
