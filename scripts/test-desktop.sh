#!/usr/bin/env bash
# The test desktop: Xvfb (1920x1080x24), a session D-Bus, PulseAudio with a
# null "speaker" sink as the default sink and a virtual microphone ("mic",
# fed through the "micsink" null sink) as the default source, and trayer so
# that the X display has a system tray.
#
#   scripts/test-desktop.sh start   start what is not running; prints the
#                                   environment to use (also in $ENV_FILE)
#   scripts/test-desktop.sh stop    stop what start started
#   eval "$(scripts/test-desktop.sh env)"
set -u

STATE_DIR=${QUILLON_DESKTOP_DIR:-/tmp/quillon-desktop}
ENV_FILE=$STATE_DIR/env
DISPLAY_NUM=${QUILLON_DISPLAY:-:99}
SCREEN_SIZE=${QUILLON_SCREEN:-1920x1080x24}

. "$(dirname "$0")/desktop-common.sh"

log() { echo "test-desktop: $*" >&2; }

start_x() {
  if DISPLAY=$DISPLAY_NUM xdpyinfo >/dev/null 2>&1; then return 0; fi
  Xvfb "$DISPLAY_NUM" -screen 0 "$SCREEN_SIZE" -nolisten tcp -ac +extension RANDR \
    >"$STATE_DIR/xvfb.log" 2>&1 &
  echo $! >"$STATE_DIR/xvfb.pid"
  wait_for 10 env DISPLAY="$DISPLAY_NUM" xdpyinfo || { log "Xvfb did not start"; cat "$STATE_DIR/xvfb.log" >&2; return 1; }
}

start_dbus() {
  if [ -f "$STATE_DIR/dbus.env" ]; then
    . "$STATE_DIR/dbus.env"
    if kill -0 "${DBUS_SESSION_BUS_PID:-0}" 2>/dev/null; then return 0; fi
  fi
  dbus-launch --sh-syntax >"$STATE_DIR/dbus.env" || { log "dbus-launch failed"; return 1; }
  . "$STATE_DIR/dbus.env"
}

start_pulse() {
  export XDG_RUNTIME_DIR=$STATE_DIR/runtime
  mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  if ! pactl info >/dev/null 2>&1; then
    pulseaudio -D --exit-idle-time=-1 --disallow-exit --system=false -n \
      --load="module-native-protocol-unix" --load="module-always-sink" \
      --log-target=file:"$STATE_DIR/pulse.log" 2>"$STATE_DIR/pulse.err" \
      || { log "pulseaudio did not start"; cat "$STATE_DIR/pulse.err" >&2; return 1; }
    wait_for 10 pactl info || { log "pulseaudio does not answer"; return 1; }
  fi
  add_sound_devices
  pactl set-default-sink speaker
  pactl set-default-source mic
}

start_tray() {
  if [ -f "$STATE_DIR/trayer.pid" ] && kill -0 "$(cat "$STATE_DIR/trayer.pid")" 2>/dev/null; then return 0; fi
  command -v trayer >/dev/null || return 0
  DISPLAY=$DISPLAY_NUM trayer --edge top --align right --widthtype pixel --width 200 \
    --height 24 >"$STATE_DIR/trayer.log" 2>&1 &
  echo $! >"$STATE_DIR/trayer.pid"
}

write_env() {
  {
    echo "export DISPLAY=$DISPLAY_NUM"
    echo "export XDG_RUNTIME_DIR=$STATE_DIR/runtime"
    echo "export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
  } >"$ENV_FILE"
  cat "$ENV_FILE"
}

case "${1:-}" in
  start)
    mkdir -p "$STATE_DIR"
    start_x && start_dbus && start_pulse && start_tray && write_env
    ;;
  stop)
    [ -d "$STATE_DIR" ] || exit 0
    XDG_RUNTIME_DIR=$STATE_DIR/runtime pulseaudio --kill 2>/dev/null
    stop_pid_file "$STATE_DIR/trayer.pid"
    if [ -f "$STATE_DIR/dbus.env" ]; then
      . "$STATE_DIR/dbus.env"; kill "${DBUS_SESSION_BUS_PID:-0}" 2>/dev/null
      rm -f "$STATE_DIR/dbus.env"
    fi
    stop_pid_file "$STATE_DIR/xvfb.pid"
    rm -f "$ENV_FILE"
    ;;
  env)
    cat "$ENV_FILE"
    ;;
  *)
    echo "usage: $0 start|stop|env" >&2; exit 2
    ;;
esac
