# shellcheck shell=bash
# The desktop scenes the benchmarks record, sourced by bench/*.sh.
#
#   video    a 1920x1080 moving test picture full screen whose colours turn:
#            nearly every pixel changes in every frame
#   desktop  a still background picture, a terminal scrolling text at about
#            25 lines a second and a clock in the top right corner: a few
#            per cent of the screen changes from frame to frame
#   still    the background picture only; nothing moves
#
# In every scene a 440 Hz tone plays on the "speaker" sink (start_tone) and
# the pointer rests in the bottom right part of the screen. With CLICKS=N
# (clicks a second) the desktop scene also clicks on the background,
# left and right in turn, at places of the bottom right part a few hundred
# pixels apart (for the cost of --show-clicks).
# Needs DISPLAY and the test desktop's PulseAudio; xterm and feh come with
# scripts/install-deps.sh --bench (without feh the background is a plain
# colour).

SCENE_PIDS=()
TONE_PIDS=()
KNOWN_SCENES="video desktop still"

scene_known() { case " $KNOWN_SCENES " in *" $1 "*) return 0 ;; esac; return 1; }

# The background picture, made once per benchmark in DIR.
set_background() {  # set_background DIR
  local picture=$1/background.png
  if command -v feh >/dev/null; then
    [ -f "$picture" ] || ffmpeg -nostdin -v error -f lavfi -i "mandelbrot=size=1920x1080" \
      -frames:v 1 -y "$picture"
    feh --no-fehbg --bg-fill "$picture"
  else
    xsetroot -solid '#35597a'
  fi
}

start_tone() {
  sox -n -r 48000 -c 2 -b 16 -e signed -t raw - synth 7200 sine 440 2>/dev/null |
    pacat --device=speaker --raw --format=s16le --rate=48000 --channels=2 >/dev/null 2>&1 &
  TONE_PIDS+=($!)
}

stop_tone() {
  local pid
  # The pipe's last command; sox ends on its next write.
  for pid in "${TONE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  TONE_PIDS=()
}

# Lines of text at about 25 a second, for the terminal of the desktop scene.
SCROLLER='i=0; while :; do
  printf "%6d %(%T)T  the quick brown fox jumps over the lazy dog %5d\n" "$i" -1 "$RANDOM"
  i=$((i + 1)); sleep 0.04
done'

# Clicks at $1 a second on the background of the desktop scene.
CLICKER='pause=$(awk -v n="$1" "BEGIN { print 1 / n }"); i=0
while :; do
  x=$((900 + (i % 4) * 250)); y=$((650 + (i % 3) * 150))
  xdotool mousemove "$x" "$y" click $((i % 2 ? 3 : 1)); i=$((i + 1)); sleep "$pause"
done'

start_scene() {  # start_scene NAME DIR
  set_background "$2"
  xdotool mousemove 1800 1000
  case $1 in
    video)
      # testsrc2 alone changes some 6 % of its pixels from frame to frame;
      # turning the hue changes nearly all of them.
      ffplay -loglevel quiet -fs -f lavfi "testsrc2=size=1920x1080:rate=30,hue=H=2*PI*t/10" -an \
        >/dev/null 2>&1 &
      SCENE_PIDS+=($!)
      ;;
    desktop)
      xterm -geometry 80x24+80+120 -e bash -c "$SCROLLER" >/dev/null 2>&1 &
      SCENE_PIDS+=($!)
      xclock -update 1 -geometry 160x160-16+40 >/dev/null 2>&1 &
      SCENE_PIDS+=($!)
      if [ "${CLICKS:-0}" != 0 ]; then
        bash -c "$CLICKER" clicker "$CLICKS" >/dev/null 2>&1 &
        SCENE_PIDS+=($!)
      fi
      ;;
    still) ;;
  esac
  sleep 3  # the windows map and settle
}

stop_scene() {
  local pid
  for pid in "${SCENE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${SCENE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  SCENE_PIDS=()
  sleep 1
}

# The X server that serves DISPLAY, for its CPU time.
xserver_pid() {
  local number=${DISPLAY#*:}
  number=${number%%.*}
  pgrep -o -f "^(/usr/bin/)?Xvfb :$number( |\$)" || true
}

# User plus system CPU seconds a process has used so far.
process_cpu_seconds() {  # process_cpu_seconds PID
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] || { echo 0; return; }
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}

# The video stream of FILE: "frames duration" (duration in seconds).
video_frames_and_duration() {  # video_frames_and_duration FILE
  local frames duration
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1" 2>/dev/null || true)
  duration=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$1" 2>/dev/null || true)
  echo "${frames:-0} ${duration:-0}"
}

# A field of quillon-record's --stats JSON line in LOG (0 when missing).
stats_field() {  # stats_field LOG NAME
  local value
  value=$(grep -o "\"$2\":[0-9.]*" "$1" | tail -1 | cut -d: -f2)
  echo "${value:-0}"
}

# A string constant of the software encoder (X264Encoder), e.g. kX264Preset.
x264_setting() {  # x264_setting NAME
  grep -o "$1 = \"[^\"]*\"" src/engine/video/x264encoder.h | cut -d'"' -f2
}

# bench_arguments [BUILD_DIR] [SECONDS] [SCENES...]: sets BUILD_DIR (default
# build), SECONDS_TO_RECORD (default 20), SCENES (default all) and FPS.
bench_arguments() {
  BUILD_DIR=${1:-build}
  SECONDS_TO_RECORD=${2:-20}
  shift $(($# > 2 ? 2 : $#))
  SCENES=("$@")
  [ ${#SCENES[@]} -gt 0 ] || read -ra SCENES <<<"$KNOWN_SCENES"
  FPS=30
}

# x264's settings as it wrote them into the first packet of FILE's video
# (its SEI): "cabac=1 ref=1 ... aq=0", or nothing.
x264_options() {  # x264_options FILE
  ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -c copy -frames:v 1 -bsf:v h264_mp4toannexb -f h264 - 2>/dev/null |
    strings -n 20 | grep -m1 -o 'options: .*' | sed 's/^options: //'
}
