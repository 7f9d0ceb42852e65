#!/usr/bin/env bash
# Records each scene (bench/scenes.sh: video, desktop, still) at 1920x1080
# and 30 fps with system sound, alternately with quillon-record, with
# SimpleScreenRecorder and with ffmpeg (x11grab + pulse): quillon, ssr,
# ffmpeg, quillon, ssr, ffmpeg. All three get the program's x264 settings:
# its preset, zerolatency, QP 20 without rate control and
# X264Encoder::kFixedQuantiserParams, a key frame every 2 s, no B-frames,
# x264's automatic thread count (for SimpleScreenRecorder, which sets its
# own from all of the machine's cores, the number of cores it may use);
# AAC 128 kbit/s. x264 writes its settings
# into the first packet; the script checks that they are the same in every
# file and says so. All three run on the same cores (CORES, default 0,1:
# two, as the reference machine; CORES= for all), since x264's thread count
# follows the cores a process may use.
# Prints one table: CPU seconds (both runs), the CPU ratio against
# SimpleScreenRecorder and against ffmpeg, peak RSS, frames in each file,
# frames lost, the video stream's duration, the X server's CPU seconds, and
# per scene whether quillon-record meets its targets; then per tool the CPU
# per second of video in its file and the CPU per second while it records
# (sampled from STEADY_FROM, default 4, seconds after its recording began to
# 1 s before its end), with their ratios to SimpleScreenRecorder: the
# recorders do not record equally long in a run, and the targets are
# judged on these two. Frames lost: for
# quillon-record the capture slots it missed and the frames its encoder
# queue had no room for (--stats frames_skipped + frames_dropped); for
# ffmpeg -progress's drop_frames, with dup_frames (the frames it repeated to
# keep the rate when a grab came late) beside it; SimpleScreenRecorder
# (frame skipping off: it repeats a picture where a grab came late) says
# nothing of it ("-"). SimpleScreenRecorder is driven through its standard
# input (record-start, record-save, quit) with a settings file; its
# recording lasts about SECONDS (it starts and stops on its own clock).
# With --variable-frame-rate in QUILLON_OPTIONS quillon-record leaves out
# frames in which nothing changed: its frames show as "in the file+left
# out", and both count for the video scene's frame target.
# quillon-record's --stats lines follow the table.
# CLICKS=N makes the desktop scene click N times a second on its background
# (bench/scenes.sh), for what QUILLON_OPTIONS=--show-clicks costs.
#
#   bench/compare_ffmpeg.sh [BUILD_DIR] [SECONDS] [SCENES...]
#   defaults: build, 20 seconds a run, all scenes; CORES=0,1;
#   QUILLON_OPTIONS (more options for quillon-record); CLICKS; TOOLS (default
#   "quillon ssr ffmpeg"; "qffmpeg" adds quillon-record built with
#   -DQUILLON_DIRECT_X264=OFF in FFMPEG_X264_BUILD, default build-ffx264:
#   FFmpeg's libx264 without the unchanged-block hint, for what the hint
#   saves); RUNS (default 2): rounds of the tools, one after the other, per
#   scene
# Needs the test desktop (scripts/test-desktop.sh start) or another X
# display with PulseAudio, and scripts/install-deps.sh --bench.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/scenes.sh
bench_arguments "$@"
RECORD="$BUILD_DIR/tools/quillon-record/quillon-record"
OUT=$(mktemp -d)
trap 'stop_scene; stop_tone; rm -rf "$OUT"' EXIT
CORES=${CORES-0,1}
STEADY_FROM=${STEADY_FROM:-4}
RUNS=${RUNS:-2}
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a whole number of rounds" >&2; exit 2; }
[ "$SECONDS_TO_RECORD" -gt $((STEADY_FROM + 2)) ] || { echo "record more than $((STEADY_FROM + 2)) s" >&2; exit 2; }
read -ra TOOLS <<<"${TOOLS:-quillon ssr ffmpeg}"
read -ra QUILLON_OPTIONS <<<"${QUILLON_OPTIONS:-}"
PIN=()
[ -z "$CORES" ] || PIN=(taskset -c "$CORES")

if [ -z "${DISPLAY:-}" ] && [ -f /tmp/quillon-desktop/env ]; then . /tmp/quillon-desktop/env; fi
[ -x "$RECORD" ] || { echo "build quillon-record first ($RECORD)" >&2; exit 1; }
case " ${TOOLS[*]} " in *" qffmpeg "*)
  [ -x "${FFMPEG_X264_BUILD:-build-ffx264}/tools/quillon-record/quillon-record" ] ||
    { echo "for qffmpeg: cmake -S . -B build-ffx264 -DQUILLON_DIRECT_X264=OFF && cmake --build build-ffx264 --target quillon-record" >&2; exit 1; } ;;
esac
for tool in xterm xclock feh ffplay xdotool sox pacat; do
  command -v "$tool" >/dev/null || { echo "$tool is missing for the scenes: scripts/install-deps.sh --bench" >&2; exit 1; }
done
case " ${TOOLS[*]} " in *" ssr "*)
  command -v simplescreenrecorder >/dev/null || { echo "simplescreenrecorder is missing: scripts/install-deps.sh --bench" >&2; exit 1; } ;;
esac
for scene in "${SCENES[@]}"; do scene_known "$scene" || { echo "unknown scene $scene (known: $KNOWN_SCENES)" >&2; exit 2; }; done
PRESET=$(x264_setting kX264Preset)
FIXED=$(x264_setting kFixedQuantiserParams)
[ -n "$PRESET" ] && [ -n "$FIXED" ] || { echo "cannot read the encoder's settings from x264encoder.h" >&2; exit 1; }
KEYINT=$((FPS * 2))
# The program's thread count: x264's automatic one (the cores the process
# may use) up to X264Encoder::kMaxThreads; SimpleScreenRecorder (which sets
# its own from all of the machine's cores) and ffmpeg are told the same.
MAX_THREADS=$(grep -o 'kMaxThreads = [0-9]*' src/engine/video/x264encoder.h | grep -o '[0-9]*$')
[ -n "$MAX_THREADS" ] || { echo "cannot read kMaxThreads from x264encoder.h" >&2; exit 1; }
THREADS=$("${PIN[@]}" nproc)
[ "$THREADS" -le "$MAX_THREADS" ] || THREADS=$MAX_THREADS
XSERVER=$(xserver_pid)
# The program's default settings, not whatever a user stored.
export XDG_CONFIG_HOME=$OUT/config

# quillon_command NAME: one run into NAME.mp4; its log gets the --stats line.
quillon_command() {
  COMMAND=("$RECORD" --output "$OUT/$1.mp4" --overwrite --duration "$SECONDS_TO_RECORD" --fps "$FPS" \
    --resolution native --audio system --stats "${QUILLON_OPTIONS[@]}")
}

# qffmpeg_command NAME: as quillon_command, through FFmpeg's libx264.
qffmpeg_command() {
  quillon_command "$1"
  COMMAND[0]="${FFMPEG_X264_BUILD:-build-ffx264}/tools/quillon-record/quillon-record"
}

# ffmpeg_command NAME: one run into NAME.mp4; NAME.progress gets -progress's
# figures. The input queues can hold the whole recording: nothing is dropped
# for want of room.
ffmpeg_command() {
  local queue=$((SECONDS_TO_RECORD * FPS + FPS > 1024 ? SECONDS_TO_RECORD * FPS + FPS : 1024))
  COMMAND=(ffmpeg -nostdin -y -loglevel error -progress "$OUT/$1.progress" \
    -thread_queue_size "$queue" -f x11grab -framerate "$FPS" -video_size 1920x1080 -draw_mouse 1 -i "$DISPLAY" \
    -thread_queue_size "$queue" -f pulse -i speaker.monitor \
    -c:v libx264 -preset "$PRESET" -tune zerolatency -qp 20 -x264-params "$FIXED" -bf 0 -g "$KEYINT" -threads "$THREADS" \
    -pix_fmt yuv420p -c:a aac -b:a 128k -ar 44100 -ac 2 -t "$SECONDS_TO_RECORD" "$OUT/$1.mp4")
}

# ssr_command NAME: one run into NAME.mp4 (a folder of its own: SSR does
# not overwrite, it numbers the name), with NAME.conf as its settings.
# Custom codec options count only for the codec "other"; the options go in
# quotes (QSettings reads a bare value with commas as a list, and SSR then
# drops it without a word). "crf=-1" takes back the rate factor SSR would
# otherwise give x264.
ssr_command() {
  mkdir -p "$OUT/$1"
  cat >"$OUT/$1.conf" <<CONF
[input]
audio_backend=pulseaudio
audio_enabled=true
audio_pulseaudio_source=speaker.monitor
video_area=screen
video_area_screen=0
video_frame_rate=$FPS
video_record_cursor=true
video_scale=false
video_x=0
video_y=0
video_w=1920
video_h=1080

[output]
add_timestamp=false
audio_codec=aac
audio_kbit_rate=128
container=mp4
file=$OUT/$1/out.mp4
separate_files=false
video_allow_frame_skipping=false
video_codec=other
video_codec_av=libx264
video_options="crf=-1,qp=20,preset=$PRESET,tune=zerolatency,x264-params=$FIXED,g=$KEYINT,bf=0,threads=$THREADS"

[record]
hotkey_enable=false
sound_notifications_enable=false

[welcome]
skip_page=true
CONF
  # Its window opens over the scene (there is no window manager to place
  # it) and would be recorded in place of part of it (the terminal of the
  # desktop scene, a fifth of the video scene): it goes beside the screen
  # before the recording starts, and the run fails if it cannot be found.
  COMMAND=(bash -c 'for i in $(seq 100); do
      window=$(xdotool search --onlyvisible --name "^SimpleScreenRecorder\$" 2>/dev/null | head -1)
      [ -n "$window" ] && break; sleep 0.1
    done
    [ -n "$window" ] && xdotool windowmove "$window" "$(xdotool getdisplaygeometry | cut -d" " -f1)" 0 && touch "$2"
    sleep 1; printf "record-start\n"; sleep "$1"; printf "record-save\n"; sleep 1; printf "quit\n"' ssr \
    "$SECONDS_TO_RECORD" "$OUT/$1.moved")
  SSR_COMMAND=(simplescreenrecorder --settingsfile="$OUT/$1.conf" --no-systray --logfile="$OUT/$1.ssrlog")
}

progress_field() {  # progress_field FILE NAME: the last value
  local value
  value=$(grep "^$2=" "$1" 2>/dev/null | tail -1 | cut -d= -f2)
  echo "${value:-0}"
}

# recorder_pid NAME TOOL: the process of the run NAME (the newest match:
# /usr/bin/time, which started it, has the same command line).
recorder_pid() {
  case $2 in
    ssr) pgrep -n -f -- "--settingsfile=$OUT/$1.conf" ;;
    ffmpeg) pgrep -n -f -- "-progress $OUT/$1.progress" ;;
    *) pgrep -n -f -- "--output $OUT/$1.mp4" ;;
  esac
}

# sample_steady NAME TOOL: CPU seconds per second of the recorder's process
# from STEADY_FROM seconds after its recording began to 1 s before its end
# (start-up, the first touch of its memory and the file's end left out),
# into NAME.steady. SimpleScreenRecorder's recording begins with
# record-start, 1 s after the process.
sample_steady() {
  local begin=$STEADY_FROM pid c0 c1 t0 t1 window
  [ "$2" = ssr ] && begin=$((begin + 1))
  window=$((SECONDS_TO_RECORD - STEADY_FROM - 1))
  sleep "$begin"
  pid=$(recorder_pid "$1" "$2") || { echo 0 >"$OUT/$1.steady"; return; }
  c0=$(process_cpu_seconds "$pid"); t0=$(date +%s.%N)
  sleep "$window"
  c1=$(process_cpu_seconds "$pid"); t1=$(date +%s.%N)
  awk -v a="$c0" -v b="$c1" -v s="$t0" -v e="$t1" 'BEGIN { print (e > s && b >= a) ? (b - a) / (e - s) : 0 }' \
    >"$OUT/$1.steady"
}

# run_timed NAME TOOL: runs COMMAND (for ssr: feeds COMMAND's output to
# SSR_COMMAND) on the cores, timed into NAME.time.
run_timed() {
  if [ "$2" = ssr ]; then
    "${COMMAND[@]}" | /usr/bin/time -f "%U %S %M" -o "$OUT/$1.time" "${PIN[@]}" "${SSR_COMMAND[@]}" \
      >"$OUT/$1.log" 2>&1
    mv "$OUT/$1/out.mp4" "$OUT/$1.mp4" 2>/dev/null || true
    [ -f "$OUT/$1.moved" ] || { echo "SimpleScreenRecorder's window was not found to move it off the screen" >>"$OUT/$1.log"; return 1; }
  else
    /usr/bin/time -f "%U %S %M" -o "$OUT/$1.time" "${PIN[@]}" "${COMMAND[@]}" >"$OUT/$1.log" 2>&1
  fi
}

# measure SCENE TOOL RUN: records once and appends a line to results.tsv:
# scene tool run cpu_s rss_kb frames lost dup duration_s xserver_cpu_s left_out steady_cpu_per_s
measure() {
  local name=$1-$2-$3 x_before x_after user system rss frames duration lost dup=0 left_out=0 options
  "$2_command" "$name"
  x_before=$(process_cpu_seconds "$XSERVER")
  sample_steady "$name" "$2" &
  local sampler=$!
  run_timed "$name" "$2" || { echo "$2 failed in scene $1:" >&2; cat "$OUT/$name.log" >&2; exit 1; }
  wait "$sampler" || true
  [ -s "$OUT/$name.mp4" ] || { echo "$2 left no file in scene $1:" >&2; cat "$OUT/$name.log" >&2; exit 1; }
  x_after=$(process_cpu_seconds "$XSERVER")
  read -r user system rss <"$OUT/$name.time"
  read -r frames duration < <(video_frames_and_duration "$OUT/$name.mp4")
  case $2 in
    quillon | qffmpeg)
      lost=$(($(stats_field "$OUT/$name.log" frames_skipped) + $(stats_field "$OUT/$name.log" frames_dropped)))
      left_out=$(stats_field "$OUT/$name.log" frames_unchanged)
      ;;
    ffmpeg)
      lost=$(progress_field "$OUT/$name.progress" drop_frames)
      dup=$(progress_field "$OUT/$name.progress" dup_frames)
      ;;
    ssr) lost=- dup=- ;;
  esac
  options=$(x264_options "$OUT/$name.mp4")
  [ -n "$options" ] || options="(none found)"
  echo "$options" >"$OUT/$name.x264"
  echo "$1 $2 $3 $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $rss $frames $lost $dup $duration" \
    "$(awk -v a="$x_before" -v b="$x_after" 'BEGIN { print b - a }')" "$left_out" "$(cat "$OUT/$name.steady")" \
    >>"$OUT/results.tsv"
  if [ "$2" = quillon ] || [ "$2" = qffmpeg ]; then sed -n "s|^{.*|$1 $2 run $3: &|p" "$OUT/$name.log" >>"$OUT/stats.txt"; fi
  rm -f "$OUT/$name.mp4"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start_tone  # also the playback stream SSR needs: without one the monitor delivers in bursts
for scene in "${SCENES[@]}"; do
  start_scene "$scene" "$OUT"
  for run in $(seq "$RUNS"); do
    for tool in "${TOOLS[@]}"; do measure "$scene" "$tool" "$run"; done
  done
  stop_scene
done
stop_tone

printf "%d s runs at 1920x1080, %d fps, x264 preset %s, QP 20, %s, keyint %d, AAC 128 kbit/s; cores %s; load average %s before, %s after\n" \
  "$SECONDS_TO_RECORD" $FPS "$PRESET" "$FIXED" "$KEYINT" "${CORES:-all}" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
awk -v secs="$SECONDS_TO_RECORD" -v fps=$FPS -f bench/compare_table.awk "$OUT/results.tsv"
first=$(ls "$OUT"/*.x264 | head -1)
differ=0
for file in "$OUT"/*.x264; do
  if ! cmp -s "$first" "$file"; then
    differ=1
    echo "x264 settings differ: $(basename "$file" .x264) against $(basename "$first" .x264):"
    diff <(tr ' ' '\n' <"$first") <(tr ' ' '\n' <"$file") | grep '^[<>]' | tr '\n' ' ' || true
    echo
  fi
done
[ $differ = 1 ] || echo "x264 settings the same in all $(ls "$OUT"/*.x264 | wc -l) files: $(cat "$first")"
echo "quillon-record --stats:"
cat "$OUT/stats.txt" 2>/dev/null || true
