#!/usr/bin/env bash
# Where quillon-record's CPU goes per 1920x1080 frame: records each scene
# (bench/scenes.sh: video, desktop, still) at 30 fps with system sound under
# `perf record` (cpu-clock samples with DWARF call chains) and prints, in
# milliseconds of CPU per captured frame:
#   capture     the grab (XShmGetImage, Xlib/xcb, the capturer's own code,
#               cursor drawing) and the kernel time it causes
#   conversion  libswscale / libyuv
#   encoding    libx264 / libopenh264 and libavcodec (video and AAC)
#   rest        everything else
#   total       the process's CPU seconds / frames captured (--stats)
#   Xvfb        the X server's CPU over the same run, per frame: the copy
#               behind XShmGetImage happens in the server
# A sample counts for the stage of its innermost frame that belongs to one,
# so time in libc or the kernel goes to the stage that called it.
#
#   bench/stage_profile.sh [BUILD_DIR] [SECONDS] [SCENES...]
#   defaults: build, 20 seconds a scene, all scenes; PERF_FREQ (default
#   250) sets the samples per second and CPU.
# Needs the test desktop (scripts/test-desktop.sh start), perf and
# scripts/install-deps.sh --bench; run as root or with perf_event_paranoid
# low enough for cpu-clock sampling.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/scenes.sh
bench_arguments "$@"
PERF_FREQ=${PERF_FREQ:-250}
RECORD="$BUILD_DIR/tools/quillon-record/quillon-record"
OUT=$(mktemp -d)
trap 'stop_scene; stop_tone; rm -rf "$OUT"' EXIT

if [ -z "${DISPLAY:-}" ] && [ -f /tmp/quillon-desktop/env ]; then . /tmp/quillon-desktop/env; fi
[ -x "$RECORD" ] || { echo "build quillon-record first ($RECORD)" >&2; exit 1; }
command -v perf >/dev/null || { echo "perf is missing (scripts/install-deps.sh --bench)" >&2; exit 1; }
for scene in "${SCENES[@]}"; do scene_known "$scene" || { echo "unknown scene $scene (known: $KNOWN_SCENES)" >&2; exit 2; }; done
XSERVER=$(xserver_pid)
export XDG_CONFIG_HOME=$OUT/config  # the program's default settings

# profile SCENE: one recording under perf; appends the scene's figures to
# rows.txt and its largest "rest" symbols to rest.txt.
profile() {
  local log=$OUT/$1.log data=$OUT/$1.perf x_before x_after
  x_before=$(process_cpu_seconds "$XSERVER")
  perf record -q -e cpu-clock -F "$PERF_FREQ" --call-graph dwarf,8192 -o "$data" -- \
    "$RECORD" --output "$OUT/$1.mp4" --overwrite --duration "$SECONDS_TO_RECORD" --fps "$FPS" \
    --resolution native --audio system --stats >"$log" 2>&1 ||
    { echo "the recording of scene $1 failed:" >&2; cat "$log" >&2; exit 1; }
  x_after=$(process_cpu_seconds "$XSERVER")
  perf script -i "$data" -F ip,sym,dso 2>/dev/null |
    awk -v scene="$1" -v cpu="$(stats_field "$log" cpu_seconds)" \
      -v frames="$(stats_field "$log" frames_captured)" \
      -v xcpu="$(awk -v a="$x_before" -v b="$x_after" 'BEGIN { print b - a }')" \
      -v rest_file="$OUT/rest.txt" -f bench/stage_table.awk >>"$OUT/rows.txt"
  rm -f "$data" "$OUT/$1.mp4"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start_tone
for scene in "${SCENES[@]}"; do
  start_scene "$scene" "$OUT"
  profile "$scene"
  stop_scene
done
stop_tone

printf "%d s per scene at 1920x1080, %d fps, %d samples/s; load average %s before, %s after\n" \
  "$SECONDS_TO_RECORD" $FPS "$PERF_FREQ" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf "ms of CPU per captured frame\n"
printf "%-8s %7s %8s %8s %10s %8s %8s %8s %8s\n" scene frames samples capture conversion encoding rest total Xvfb
cat "$OUT/rows.txt"
printf "largest in rest (ms per frame):\n"
cat "$OUT/rest.txt"
