#!/usr/bin/env bash
# Records each scene (bench/scenes.sh: video, desktop, still) at 1920x1080
# and 30 fps with system sound, alternately with quillon-record and with
# ffmpeg (x11grab + pulse, the same x264 preset and quantiser, zerolatency,
# AAC 128 kbit/s): quillon, ffmpeg, quillon, ffmpeg. Prints one table: CPU
# seconds (both runs), the CPU ratio, peak RSS, frames in each file, frames
# lost, the video stream's duration against the recording's length, the X
# server's CPU seconds, and per scene whether quillon-record meets its
# targets. Frames lost: for quillon-record the capture slots it missed and
# the frames its encoder queue had no room for (--stats frames_skipped +
# frames_dropped); for ffmpeg -progress's drop_frames, with dup_frames (the
# frames it repeated to keep the rate when a grab came late) beside it.
# quillon-record leaves out frames in which nothing changed on the screen:
# its frames show as "in the file+left out", and both count for the
# video scene's frame target.
# quillon-record's --stats lines follow the table.
#
#   bench/compare_ffmpeg.sh [BUILD_DIR] [SECONDS] [SCENES...]
#   defaults: build, 20 seconds a run, all scenes
# Needs the test desktop (scripts/test-desktop.sh start) or another X
# display with PulseAudio, and scripts/install-deps.sh --bench.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/scenes.sh
bench_arguments "$@"
RECORD="$BUILD_DIR/tools/quillon-record/quillon-record"
OUT=$(mktemp -d)
trap 'stop_scene; stop_tone; rm -rf "$OUT"' EXIT

if [ -z "${DISPLAY:-}" ] && [ -f /tmp/quillon-desktop/env ]; then . /tmp/quillon-desktop/env; fi
[ -x "$RECORD" ] || { echo "build quillon-record first ($RECORD)" >&2; exit 1; }
for scene in "${SCENES[@]}"; do scene_known "$scene" || { echo "unknown scene $scene (known: $KNOWN_SCENES)" >&2; exit 2; }; done
PRESET=$(x264_setting kX264Preset)
XSERVER=$(xserver_pid)
# The program's default settings, not whatever a user stored.
export XDG_CONFIG_HOME=$OUT/config

# quillon_command NAME: one run into NAME.mp4; its log gets the --stats line.
quillon_command() {
  COMMAND=("$RECORD" --output "$OUT/$1.mp4" --overwrite --duration "$SECONDS_TO_RECORD" --fps "$FPS" \
    --resolution native --audio system --stats)
}

# ffmpeg_command NAME: one run into NAME.mp4; NAME.progress gets -progress's
# figures. The input queues can hold the whole recording: nothing is dropped
# for want of room.
ffmpeg_command() {
  local queue=$((SECONDS_TO_RECORD * FPS + FPS > 1024 ? SECONDS_TO_RECORD * FPS + FPS : 1024))
  COMMAND=(ffmpeg -nostdin -y -loglevel error -progress "$OUT/$1.progress" \
    -thread_queue_size "$queue" -f x11grab -framerate "$FPS" -video_size 1920x1080 -draw_mouse 1 -i "$DISPLAY" \
    -thread_queue_size "$queue" -f pulse -i speaker.monitor \
    -c:v libx264 -preset "$PRESET" -tune zerolatency -qmin 20 -qmax 20 -bf 0 -g $((FPS * 2)) -pix_fmt yuv420p \
    -c:a aac -b:a 128k -ar 44100 -ac 2 -t "$SECONDS_TO_RECORD" "$OUT/$1.mp4")
}

progress_field() {  # progress_field FILE NAME: the last value
  local value
  value=$(grep "^$2=" "$1" 2>/dev/null | tail -1 | cut -d= -f2)
  echo "${value:-0}"
}

# measure SCENE TOOL RUN: records once and appends a line to results.tsv:
# scene tool run cpu_s rss_kb frames lost dup duration_s xserver_cpu_s left_out
measure() {
  local name=$1-$2-$3 x_before x_after user system rss frames duration lost dup=0 left_out=0
  "$2_command" "$name"
  x_before=$(process_cpu_seconds "$XSERVER")
  /usr/bin/time -f "%U %S %M" -o "$OUT/$name.time" "${COMMAND[@]}" >"$OUT/$name.log" 2>&1 ||
    { echo "$2 failed in scene $1:" >&2; cat "$OUT/$name.log" >&2; exit 1; }
  x_after=$(process_cpu_seconds "$XSERVER")
  read -r user system rss <"$OUT/$name.time"
  read -r frames duration < <(video_frames_and_duration "$OUT/$name.mp4")
  if [ "$2" = quillon ]; then
    lost=$(($(stats_field "$OUT/$name.log" frames_skipped) + $(stats_field "$OUT/$name.log" frames_dropped)))
    left_out=$(stats_field "$OUT/$name.log" frames_unchanged)
  else
    lost=$(progress_field "$OUT/$name.progress" drop_frames)
    dup=$(progress_field "$OUT/$name.progress" dup_frames)
  fi
  echo "$1 $2 $3 $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $rss $frames $lost $dup $duration" \
    "$(awk -v a="$x_before" -v b="$x_after" 'BEGIN { print b - a }')" "$left_out" >>"$OUT/results.tsv"
  if [ "$2" = quillon ]; then sed -n "s|^{.*|$1 run $3: &|p" "$OUT/$name.log" >>"$OUT/stats.txt"; fi
  rm -f "$OUT/$name.mp4"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start_tone
for scene in "${SCENES[@]}"; do
  start_scene "$scene" "$OUT"
  for run in 1 2; do
    measure "$scene" quillon $run
    measure "$scene" ffmpeg $run
  done
  stop_scene
done
stop_tone

printf "%d s runs at 1920x1080, %d fps, x264 preset %s, AAC 128 kbit/s; load average %s before, %s after\n" \
  "$SECONDS_TO_RECORD" $FPS "$PRESET" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
awk -v secs="$SECONDS_TO_RECORD" -v fps=$FPS -f bench/compare_table.awk "$OUT/results.tsv"
echo "quillon-record --stats:"
cat "$OUT/stats.txt"
