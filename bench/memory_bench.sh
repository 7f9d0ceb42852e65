#!/usr/bin/env bash
# Peak memory of quillon-record: records each scene (bench/scenes.sh;
# default desktop and video) with system sound at 30 fps, once the whole
# screen at its native size and once a 640x360 region, and prints the peak
# resident set size of each run (/usr/bin/time's maximum RSS) beside its
# target: 100 MiB for a 1920x1080 screen, 200 MiB for 3840x2160, 60 MiB for
# the region. Also the frames in each file and the frames lost (--stats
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

# measure SCREEN SCENE WHAT: one recording; appends a line to results.tsv:
# screen scene what size rss_kb frames lost
measure() {
  local screen=$1 scene=$2 what=$3 name=$1-$2-$3 size area=() rss frames lost
  if [ "$what" = region ]; then
    size=640x360
    area=(--region 80,120,640,360)  # over the terminal of the desktop scene
  else
    size=$screen
  fi
  /usr/bin/time -f "%M" -o "$OUT/$name.time" "${PIN[@]}" "$RECORD" --output "$OUT/$name.mp4" --overwrite \
    --duration "$SECONDS_TO_RECORD" --fps "$FPS" --resolution native --audio system --stats "${area[@]}" \
    "${QUILLON_OPTIONS[@]}" >"$OUT/$name.log" 2>&1 ||
    { echo "quillon-record failed ($name):" >&2; cat "$OUT/$name.log" >&2; exit 1; }
  rss=$(tail -1 "$OUT/$name.time")
  read -r frames _ < <(video_frames_and_duration "$OUT/$name.mp4")
  lost=$(($(stats_field "$OUT/$name.log" frames_skipped) + $(stats_field "$OUT/$name.log" frames_dropped)))
  echo "$screen $scene $what $size $rss $frames $lost" >>"$OUT/results.tsv"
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
printf "| screen | scene | recorded | peak RSS MiB | target MiB | met | frames | frames lost |\n"
printf "|---|---|---|---|---|---|---|---|\n"
while read -r screen scene what size rss frames lost; do
  target=$(target_for "$what" "$size")
  mib=$(awk -v k="$rss" 'BEGIN { printf "%.0f", k / 1024 }')
  met=-
  [ "$target" = - ] || { if [ "$mib" -le "$target" ]; then met=yes; else met=no; fi; }
  printf "| %s | %s | %s %s | %s | %s | %s | %s | %s |\n" "$screen" "$scene" "$what" "$size" "$mib" "$target" "$met" \
    "$frames" "$lost"
done <"$OUT/results.tsv"
