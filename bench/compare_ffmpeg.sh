#!/usr/bin/env bash
# Records the same animated desktop for 30 s at 1920x1080 and 30 fps with
# system sound, once with quillon-record and once with ffmpeg (x11grab +
# pulse, the same x264 preset and quantiser, AAC 128 kbit/s), and prints CPU
# seconds, peak RSS and frames in the file for both, with the ratios.
#
#   bench/compare_ffmpeg.sh [BUILD_DIR] [SECONDS]
# Needs the test desktop (scripts/test-desktop.sh start) or another X
# display with PulseAudio.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
SECONDS_TO_RECORD=${2:-30}
FPS=30
RECORD="$BUILD_DIR/tools/quillon-record/quillon-record"
OUT=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$OUT"' EXIT

if [ -z "${DISPLAY:-}" ] && [ -f /tmp/quillon-desktop/env ]; then . /tmp/quillon-desktop/env; fi
[ -x "$RECORD" ] || { echo "build quillon-record first ($RECORD)" >&2; exit 1; }
PRESET=$(grep -o 'kX264Preset = "[a-z]*"' src/engine/video/x264encoder.h | cut -d'"' -f2)

# Something moving over the whole screen, and a tone on the speaker.
ffplay -loglevel quiet -fs -f lavfi "testsrc2=size=1920x1080:rate=30" -an >/dev/null 2>&1 &
sox -n -r 48000 -c 2 -b 16 -e signed -t raw - synth 3600 sine 440 2>/dev/null |
  pacat --device=speaker --raw --format=s16le --rate=48000 --channels=2 >/dev/null 2>&1 &
sleep 3

measure() {  # measure NAME COMMAND... -> NAME.time with %U %S %M
  /usr/bin/time -f "%U %S %M" -o "$OUT/$1.time" "${@:2}" >"$OUT/$1.log" 2>&1
}
frames() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

measure quillon "$RECORD" --output "$OUT/quillon.mp4" --duration "$SECONDS_TO_RECORD" --fps $FPS \
  --resolution native --audio system --stats
measure ffmpeg ffmpeg -nostdin -y -loglevel error \
  -thread_queue_size 64 -f x11grab -framerate $FPS -video_size 1920x1080 -draw_mouse 1 -i "$DISPLAY" \
  -thread_queue_size 64 -f pulse -i speaker.monitor \
  -c:v libx264 -preset "$PRESET" -tune zerolatency -qmin 20 -qmax 20 -bf 0 -g $((FPS * 2)) -pix_fmt yuv420p \
  -c:a aac -b:a 128k -ar 44100 -ac 2 -t "$SECONDS_TO_RECORD" "$OUT/ffmpeg.mp4"

read -r qu qs qm <"$OUT/quillon.time"
read -r fu fs fm <"$OUT/ffmpeg.time"
qf=$(frames "$OUT/quillon.mp4")
ff=$(frames "$OUT/ffmpeg.mp4")
expected=$((SECONDS_TO_RECORD * FPS))
awk -v qu="$qu" -v qs="$qs" -v qm="$qm" -v fu="$fu" -v fs="$fs" -v fm="$fm" -v qf="$qf" -v ff="$ff" \
    -v want="$expected" -v preset="$PRESET" -v secs="$SECONDS_TO_RECORD" 'BEGIN {
  qc = qu + qs; fc = fu + fs;
  printf "%d s at 1920x1080, %d fps expected frames %d, x264 preset %s\n", secs, want / secs, want, preset;
  printf "%-15s %12s %14s %10s %12s\n", "", "CPU seconds", "peak RSS MiB", "frames", "frames/exp";
  printf "%-15s %12.2f %14.1f %10d %11.1f%%\n", "quillon-record", qc, qm / 1024, qf, 100 * qf / want;
  printf "%-15s %12.2f %14.1f %10d %11.1f%%\n", "ffmpeg", fc, fm / 1024, ff, 100 * ff / want;
  printf "%-15s %12.2f %14.2f %10.3f\n", "ratio", qc / fc, qm / fm, qf / ff;
  printf "target: CPU ratio <= 1.0 and quillon frames >= 99%% of expected: %s\n",
         (qc / fc <= 1.0 && qf >= 0.99 * want) ? "met" : "NOT met";
}'
grep '^{' "$OUT/quillon.log" || true
