#!/usr/bin/env bash
# Peak memory of quillon-record: records each scene (bench/scenes.sh;
# default desktop and video) with system sound at 30 fps, once the whole
# screen at its native size and once a 640x360 region, and prints the peak
# resident set size of each run (/usr/bin/time's maximum RSS) beside its
# target: 100 MiB for a 1920x1080 screen, 200 MiB for 3840x2160, 60 MiB for
# the region. Beside it, what that peak is made of, from /proc/PID/status
# sampled every 100 ms at the highest sample: the pages of the shared
# libraries (RssFile, the same in every recording: with Debian's FFmpeg some
# 190 libraries), the capture's shared memory with the X server (RssShmem)
# and the program's own memory (RssAnon: x264's frames, the queue, the
# heap). Also the frames in each file and the frames lost (--stats
# frames_skipped + frames_dropped: capture slots missed and pictures the
# encoder's queue had no room for; at a constant rate such a slot shows the
# picture before).
#
#   bench/memory_bench.sh [BUILD_DIR] [SECONDS] [SCENES...]
#   defaults: build, 20 seconds a run, the desktop and video scenes.
#   SCREENS="1920x1080 3840x2160": a test desktop of each size is started for
#   the runs (scripts/test-desktop.sh with QUILLON_SCREEN, on displays from
#   :$MEMORY_BENCH_DISPLAY on, default 190, and state folders of its own) and
#   stopped after; without SCREENS the current DISPLAY is used as it is.
#   CORES (default 0,1: two, as the reference machine; CORES= for all): the
#   cores quillon-record may use; x264's thread count, and with it x264's
#   memory, follows them. QUILLON_OPTIONS: more options for quillon-record.
# Needs scripts/install-deps.sh --bench (xterm, feh, ffplay, xdotool, sox).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/scenes.sh
BUILD_DIR=${1:-build}
SECONDS_TO_RECORD=${2:-20}
shift $(($# > 2 ? 2 : $#))
SCENES=("$@")
[ ${#SCENES[@]} -gt 0 ] || SCENES=(desktop video)
FPS=30
RECORD="$BUILD_DIR/tools/quillon-record/quillon-record"
OUT=$(mktemp -d)
CORES=${CORES-0,1}
read -ra QUILLON_OPTIONS <<<"${QUILLON_OPTIONS:-}"
read -ra SIZES <<<"${SCREENS:-}"
PIN=()
[ -z "$CORES" ] || PIN=(taskset -c "$CORES")
DESKTOPS=()

stop_desktops() {
  local dir
  for dir in "${DESKTOPS[@]}"; do QUILLON_DESKTOP_DIR=$dir scripts/test-desktop.sh stop >/dev/null 2>&1 || true; done
}
trap 'stop_scene; stop_tone; stop_desktops; rm -rf "$OUT"' EXIT

[ -x "$RECORD" ] || { echo "build quillon-record first ($RECORD)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
for tool in xterm xclock feh ffplay xdotool sox pacat xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing for the scenes: scripts/install-deps.sh --bench" >&2; exit 1; }
done
for scene in "${SCENES[@]}"; do scene_known "$scene" || { echo "unknown scene $scene (known: $KNOWN_SCENES)" >&2; exit 2; }; done
# The program's default settings, not whatever a user stored.
export XDG_CONFIG_HOME=$OUT/config

# Target in MiB for what was recorded (WxH), "-" when there is none.
target_for() {  # target_for WHAT SIZE
  case $1:$2 in
    region:640x360) echo 60 ;;
    screen:1920x1080) echo 100 ;;
    screen:3840x2160) echo 200 ;;
    *) echo - ;;
  esac
}

# sample_memory PID FILE: until PID ends, writes to FILE the RssAnon,
# RssFile and RssShmem (kB) of the sample with the highest sum.
sample_memory() {
  local pid=$1 file=$2 anon file_kb shmem best=0 line
  echo "0 0 0" >"$file"
  while line=$(awk '/^RssAnon:/ { a = $2 } /^RssFile:/ { f = $2 } /^RssShmem:/ { s = $2 }
                    END { if (a != "") print a, f, s }' "/proc/$pid/status" 2>/dev/null) && [ -n "$line" ]; do
    read -r anon file_kb shmem <<<"$line"
    if [ $((anon + file_kb + shmem)) -gt "$best" ]; then
      best=$((anon + file_kb + shmem))
      echo "$anon $file_kb $shmem" >"$file"
    fi
    sleep 0.1
  done
}

# measure SCREEN SCENE WHAT: one recording; appends a line to results.tsv:
# screen scene what size rss_kb frames lost anon_kb file_kb shmem_kb
measure() {
  local screen=$1 scene=$2 what=$3 name=$1-$2-$3 size area=() rss frames lost pid status=0 parts threads
  if [ "$what" = region ]; then
    size=640x360
    area=(--region 80,120,640,360)  # over the terminal of the desktop scene
  else
    size=$screen
  fi
  /usr/bin/time -f "%M" -o "$OUT/$name.time" "${PIN[@]}" "$RECORD" --output "$OUT/$name.mp4" --overwrite \
    --duration "$SECONDS_TO_RECORD" --fps "$FPS" --resolution native --audio system --stats "${area[@]}" \
    "${QUILLON_OPTIONS[@]}" >"$OUT/$name.log" 2>&1 &
  # /usr/bin/time's child, once it is there (taskset execs in place).
  for _ in $(seq 50); do
    pid=$(pgrep -n -f -- "--output $OUT/$name.mp4" || true)
    [ -z "$pid" ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = time ] || break
    pid=
    sleep 0.02
  done
  if [ -n "$pid" ]; then sample_memory "$pid" "$OUT/$name.parts"; else echo "- - -" >"$OUT/$name.parts"; fi
  wait $! || status=$?
  [ "$status" = 0 ] || { echo "quillon-record failed ($name):" >&2; cat "$OUT/$name.log" >&2; exit 1; }
  rss=$(tail -1 "$OUT/$name.time")
  parts=$(cat "$OUT/$name.parts")
  read -r frames _ < <(video_frames_and_duration "$OUT/$name.mp4")
  lost=$(($(stats_field "$OUT/$name.log" frames_skipped) + $(stats_field "$OUT/$name.log" frames_dropped)))
  # x264's thread count, from the settings it wrote into the file.
  threads=$(x264_options "$OUT/$name.mp4" | grep -o ' threads=[0-9]*' | cut -d= -f2)
  echo "$screen $scene $what $size $rss $frames $lost $parts ${threads:--}" >>"$OUT/results.tsv"
  sed -n "s|^{.*|$name: &|p" "$OUT/$name.log" >>"$OUT/stats.txt"
  rm -f "$OUT/$name.mp4"
}

# run_on_display: every scene and both areas on the current DISPLAY.
run_on_display() {
  local screen scene
  screen=$(xdpyinfo | awk '/dimensions:/ && !size { size = $2 } END { print size }')
  start_tone
  for scene in "${SCENES[@]}"; do
    SCENE_PIDS=()
    start_scene "$scene" "$OUT"
    measure "$screen" "$scene" screen
    measure "$screen" "$scene" region
    stop_scene
  done
  stop_tone
}

if [ ${#SIZES[@]} -eq 0 ]; then
  if [ -z "${DISPLAY:-}" ] && [ -f /tmp/quillon-desktop/env ]; then . /tmp/quillon-desktop/env; fi
  [ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: start the test desktop or set SCREENS" >&2; exit 1; }
  run_on_display
else
  number=${MEMORY_BENCH_DISPLAY:-190}
  for size in "${SIZES[@]}"; do
    dir=$OUT/desktop-$size
    DESKTOPS+=("$dir")
    env_lines=$(QUILLON_DESKTOP_DIR=$dir QUILLON_DISPLAY=:$number QUILLON_SCREEN=${size}x24 scripts/test-desktop.sh start) ||
      { echo "the ${size} test desktop did not start" >&2; exit 1; }
    (eval "$env_lines" && run_on_display)
    QUILLON_DESKTOP_DIR=$dir scripts/test-desktop.sh stop >/dev/null 2>&1 || true
    number=$((number + 1))
  done
fi

printf "%d s runs at %d fps with system sound; cores %s; %s\n" "$SECONDS_TO_RECORD" $FPS "${CORES:-all}" \
  "$(git log -1 --format='%h %s' 2>/dev/null | cut -c1-60)"
printf "| screen | scene | recorded | peak RSS MiB | target MiB | met | libraries / X shared / own MiB | frames | frames lost | x264 threads |\n"
printf "|---|---|---|---|---|---|---|---|---|---|\n"
while read -r screen scene what size rss frames lost anon file_kb shmem threads; do
  target=$(target_for "$what" "$size")
  mib=$(awk -v k="$rss" 'BEGIN { printf "%.0f", k / 1024 }')
  met=-
  [ "$target" = - ] || { if [ "$mib" -le "$target" ]; then met=yes; else met=no; fi; }
  parts=$(awk -v a="$anon" -v f="$file_kb" -v s="$shmem" \
    'BEGIN { if (a == "-") print "-"; else printf "%.0f / %.0f / %.0f", f / 1024, s / 1024, a / 1024 }')
  printf "| %s | %s | %s %s | %s | %s | %s | %s | %s | %s | %s |\n" "$screen" "$scene" "$what" "$size" "$mib" "$target" \
    "$met" "$parts" "$frames" "$lost" "$threads"
done <"$OUT/results.tsv"
echo "quillon-record --stats:"
cat "$OUT/stats.txt" 2>/dev/null || true
