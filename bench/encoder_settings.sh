#!/usr/bin/env bash
# libx264's two ways of running at quantiser 20 on captured scenes: records
# each scene (bench/scenes.sh) raw at 1920x1080 and 30 fps with ffmpeg's
# x11grab, then encodes the same pictures alternately with
#   rate control   -qmin 20 -qmax 20 (x264's own rate control, held at 20:
#                  what quillon-record did before, and what compare_ffmpeg.sh
#                  gave ffmpeg before it got the program's settings)
#   fixed          -qp 20 and X264Encoder::kFixedQuantiserParams (what
#                  quillon-record does at quality 100)
# both with the program's preset, zerolatency, no B-frames and a key frame
# every 2 s, and prints for each: CPU seconds (user + system, the sums of
# RUNS encodings), the file's size and its PSNR against the raw pictures.
#
#   bench/encoder_settings.sh [SECONDS] [SCENES...]
#   defaults: 8 seconds, the video and desktop scenes; RUNS (default 2).
# Needs the test desktop (scripts/test-desktop.sh start) and
# scripts/install-deps.sh --bench; the raw pictures take SECONDS * 93 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/scenes.sh
SECONDS_TO_RECORD=${1:-8}
shift $(($# > 0 ? 1 : 0))
SCENES=("$@")
[ ${#SCENES[@]} -gt 0 ] || SCENES=(video desktop)
RUNS=${RUNS:-2}
FPS=30
OUT=$(mktemp -d)
trap 'stop_scene; rm -rf "$OUT"' EXIT

if [ -z "${DISPLAY:-}" ] && [ -f /tmp/quillon-desktop/env ]; then . /tmp/quillon-desktop/env; fi
for scene in "${SCENES[@]}"; do scene_known "$scene" || { echo "unknown scene $scene (known: $KNOWN_SCENES)" >&2; exit 2; }; done
PRESET=$(x264_setting kX264Preset)
FIXED=$(x264_setting kFixedQuantiserParams)
[ -n "$PRESET" ] && [ -n "$FIXED" ] || { echo "cannot read the encoder's settings from x264encoder.h" >&2; exit 1; }
RAW=(-f rawvideo -pix_fmt yuv420p -video_size 1920x1080 -framerate "$FPS")

# encode SCENE SETTING OPTIONS...: one encoding; adds its CPU to SETTING's sum.
declare -A CPU
encode() {
  local scene=$1 setting=$2
  shift 2
  /usr/bin/time -f "%U %S" -o "$OUT/time" ffmpeg -nostdin -v error -y "${RAW[@]}" -i "$OUT/$scene.yuv" \
    -c:v libx264 -preset "$PRESET" -tune zerolatency -bf 0 -g $((FPS * 2)) "$@" "$OUT/$scene-$setting.mp4"
  CPU[$scene-$setting]=$(awk -v sum="${CPU[$scene-$setting]:-0}" '{ print sum + $1 + $2 }' "$OUT/time")
}

psnr() {  # psnr FILE RAW: the average over all planes and frames
  ffmpeg -nostdin -v info -i "$1" "${RAW[@]}" -i "$2" -lavfi psnr -f null - 2>&1 |
    sed -n 's/.*average:\([0-9.inf]*\).*/\1/p' | tail -1
}

printf "%d s of each scene at 1920x1080, %d fps, x264 preset %s; CPU of %d encodings\n" \
  "$SECONDS_TO_RECORD" "$FPS" "$PRESET" "$RUNS"
printf "%-8s %-13s %7s %10s %8s\n" scene settings "CPU s" bytes "PSNR dB"
for scene in "${SCENES[@]}"; do
  start_scene "$scene" "$OUT"
  ffmpeg -nostdin -v error -y -f x11grab -framerate "$FPS" -video_size 1920x1080 -draw_mouse 1 -i "$DISPLAY" \
    -t "$SECONDS_TO_RECORD" -pix_fmt yuv420p -f rawvideo "$OUT/$scene.yuv"
  stop_scene
  for ((run = 0; run < RUNS; ++run)); do
    encode "$scene" rate -qmin 20 -qmax 20
    encode "$scene" fixed -qp 20 -x264-params "$FIXED"
  done
  for setting in rate fixed; do
    printf "%-8s %-13s %7.2f %10d %8s\n" "$scene" "$([ $setting = rate ] && echo "rate control" || echo fixed)" \
      "${CPU[$scene-$setting]}" "$(stat -c %s "$OUT/$scene-$setting.mp4")" \
      "$(psnr "$OUT/$scene-$setting.mp4" "$OUT/$scene.yuv")"
  done
  rm -f "$OUT/$scene.yuv"
done
