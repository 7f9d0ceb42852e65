#!/usr/bin/env bash
# The Wayland test desktop: sway on wlroots' headless backend (one output,
# HEADLESS-1, 1920x1080, no GPU needed), a session D-Bus, PipeWire with
# WirePlumber and pipewire-pulse (a null "speaker" sink as the default sink,
# a virtual microphone "mic" fed through the "micsink" null sink as the
# default source), and the desktop portal with xdg-desktop-portal-wlr for
# ScreenCast, whose "dialog" is a script that picks HEADLESS-1 (or cancels,
# see start_portal).
#
#   scripts/wayland-desktop.sh start   start what is not running; prints the
#                                      environment to use (also in $ENV_FILE)
#   scripts/wayland-desktop.sh stop    stop what start started
#   scripts/wayland-desktop.sh check [OPTIONS]
#                                      a ScreenCast session through the
#                                      portal; pulls frames and checks them
#                                      (options: scripts/wayland/portal-check.c)
#   eval "$(scripts/wayland-desktop.sh env)"
#
# It runs beside the X11 test desktop (scripts/test-desktop.sh): everything
# lives in its own state folder (QUILLON_WAYLAND_DIR) and runtime dir, so its
# sound server (pipewire-pulse) is not the X11 desktop's PulseAudio.
#
# The output shows a known picture (scripts/wayland/blocks.py): 4 columns by
# 2 rows of 480x540 blocks; column c, row r covers x 480c..480c+479 and
# y 540r..540r+539. Left to right:
#   row 0 (y 0..539):     red ff0000, green 00ff00, blue 0000ff, white ffffff
#   row 1 (y 540..1079):  yellow ffff00, cyan 00ffff, magenta ff00ff, grey 808080
# A virtual pointer (scripts/wayland/virtual-pointer.c) gives the seat a
# cursor, which rests with its tip at (1900,1060), in the grey block; sway
# draws it into the output's picture (software cursor), so screen casts and
# grim show it. `swaymsg seat - cursor set X Y` (SWAYSOCK from the
# environment) moves it. The screen never changes by itself, and
# xdg-desktop-portal-wlr sends a frame only when it does: moving the pointer
# makes one.
#
# When something cannot start (a package missing, a daemon failing), start
# says why on standard error, writes the reason to $STATE_DIR/failed and
# exits non-zero; tests that need this desktop skip with that reason.
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
STATE_DIR=${QUILLON_WAYLAND_DIR:-/tmp/quillon-wayland}
ENV_FILE=$STATE_DIR/env
RUNTIME=$STATE_DIR/runtime
PICTURE=$STATE_DIR/blocks.png
SHIM=$STATE_DIR/screencopy-dmabuf.so
CHECK=$STATE_DIR/portal-check
POINTER=$STATE_DIR/virtual-pointer
PORTAL=/usr/libexec/xdg-desktop-portal
PORTAL_WLR=/usr/libexec/xdg-desktop-portal-wlr
# Nothing inherited may point its parts at another desktop's sockets: the
# Wayland display, sway's IPC, PipeWire and its pulse server all live in
# $RUNTIME.
unset WAYLAND_DISPLAY WAYLAND_SOCKET SWAYSOCK PIPEWIRE_REMOTE PULSE_RUNTIME_PATH DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=$RUNTIME PIPEWIRE_RUNTIME_DIR=$RUNTIME
export PULSE_SERVER=unix:$RUNTIME/pulse/native
# The daemons keep their configuration and state (WirePlumber's default
# devices, the portal's restore tokens) here, not in the user's home.
export XDG_CONFIG_HOME=$STATE_DIR/config XDG_DATA_HOME=$STATE_DIR/data XDG_STATE_HOME=$STATE_DIR/state
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
unset DISPLAY  # nothing here may use an X display

. "$HERE/desktop-common.sh"

log() { echo "wayland-desktop: $*" >&2; }

check_tools() {
  local missing=() tool
  for tool in sway swaybg swaymsg grim unshare dbus-daemon pipewire wireplumber pipewire-pulse \
      pactl gdbus cc python3 pkg-config "$PORTAL" "$PORTAL_WLR"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  pkg-config --exists libpipewire-0.3 || missing+=("libpipewire-0.3-dev")
  pkg-config --exists gio-unix-2.0 || missing+=("libglib2.0-dev")
  pkg-config --exists wayland-client || missing+=("libwayland-dev")
  [ ${#missing[@]} -eq 0 ] ||
    fail "missing ${missing[*]} (scripts/install-deps.sh --tests installs them)"
}

# The picture, the DMA-BUF shim and the virtual pointer (and the check
# program), rebuilt when their sources change.
build_parts() {
  if [ ! -s "$PICTURE" ] || [ "$HERE/wayland/blocks.py" -nt "$PICTURE" ]; then
    python3 "$HERE/wayland/blocks.py" "$PICTURE" 1920 1080 || { fail "could not write $PICTURE"; return 1; }
  fi
  if [ ! -s "$SHIM" ] || [ "$HERE/wayland/screencopy-dmabuf.c" -nt "$SHIM" ]; then
    cc -shared -fPIC -O2 -o "$SHIM" "$HERE/wayland/screencopy-dmabuf.c" -ldl 2>"$STATE_DIR/build.log" ||
      { cat "$STATE_DIR/build.log" >&2; fail "could not build the screencopy shim"; return 1; }
  fi
  if [ ! -s "$POINTER" ] || [ "$HERE/wayland/virtual-pointer.c" -nt "$POINTER" ]; then
    # shellcheck disable=SC2046
    cc -O2 -o "$POINTER" "$HERE/wayland/virtual-pointer.c" $(pkg-config --cflags --libs wayland-client) \
      2>"$STATE_DIR/build.log" ||
      { cat "$STATE_DIR/build.log" >&2; fail "could not build the virtual pointer"; return 1; }
  fi
}

build_check() {
  if [ ! -s "$CHECK" ] || [ "$HERE/wayland/portal-check.c" -nt "$CHECK" ]; then
    # shellcheck disable=SC2046
    cc -O2 -o "$CHECK" "$HERE/wayland/portal-check.c" \
      $(pkg-config --cflags --libs gio-unix-2.0 libpipewire-0.3) -lm 2>"$STATE_DIR/build.log" ||
      { cat "$STATE_DIR/build.log" >&2; fail "could not build the portal check"; return 1; }
  fi
}

sway_socket() { ls "$RUNTIME"/sway-ipc.*."$(cat "$STATE_DIR/sway.pid")".sock 2>/dev/null | head -n 1; }

# Sway refuses to run as root ("Unable to drop root"): in a user namespace it
# runs as uid 65534, which names its IPC socket.
start_sway() {
  if running sway && [ -n "$(sway_socket)" ]; then return 0; fi
  cat >"$STATE_DIR/sway.config" <<EOF
xwayland disable
output HEADLESS-1 mode 1920x1080 position 0 0
output * bg $PICTURE fill
EOF
  rm -f "$RUNTIME"/wayland-* "$RUNTIME"/sway-ipc.*
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    spawn sway unshare --user sway --config "$STATE_DIR/sway.config"
  wait_for 20 sh -c "ls '$RUNTIME'/wayland-? && ls '$RUNTIME'/sway-ipc.*.sock" ||
    { tail -n 20 "$STATE_DIR/sway.log" >&2; fail "sway did not start (log: $STATE_DIR/sway.log)"; return 1; }
}

start_pointer() {
  running pointer && return 0
  spawn pointer "$POINTER" 1900 1060
  wait_for 10 grep -q ready "$STATE_DIR/pointer.log" ||
    { fail "no virtual pointer (log: $STATE_DIR/pointer.log)"; return 1; }
}

sway_env() {
  WAYLAND_DISPLAY=$(basename "$(ls "$RUNTIME"/wayland-? | head -n 1)")
  SWAYSOCK=$(sway_socket)
  export WAYLAND_DISPLAY SWAYSOCK
}

# True when the output shows the picture: a pixel of each block, by grim.
picture_shown() {
  grim -o HEADLESS-1 -t ppm - 2>/dev/null | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields = data.split(maxsplit=4)
width, height = int(fields[1]), int(fields[2])
pixels = fields[4]
expected = [[(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)],
            [(255, 255, 0), (0, 255, 255), (255, 0, 255), (128, 128, 128)]]
assert (width, height) == (1920, 1080), (width, height)
for r in range(2):
    for c in range(4):
        i = ((540 * r + 270) * width + 480 * c + 240) * 3
        assert tuple(pixels[i:i + 3]) == expected[r][c], (r, c, tuple(pixels[i:i + 3]))
'
}

# xdg-desktop-portal-wlr first, started here with its environment and the
# shim (a backend the portal starts over D-Bus would lose both), then the
# portal.
start_portal() {
  mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
  cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<EOF
[screencast]
output_name=HEADLESS-1
chooser_type=dmenu
chooser_cmd=$STATE_DIR/chooser.sh
max_fps=30
EOF
  # The portal's "dialog": it answers with the output it is offered unless
  # $STATE_DIR/chooser-answer says "cancel"; then the session is cancelled
  # as when a user closes the dialog (xdg-desktop-portal-wlr 0.7.0 asks in
  # SelectSources, whose response is then 1). Each question is logged to
  # chooser.log, so a test can tell whether the user was asked; a session
  # restored from a restore token does not ask.
  cat >"$STATE_DIR/chooser.sh" <<EOF
#!/bin/sh
read -r first
echo "\$first" >>"$STATE_DIR/chooser.log"
if [ "\$(cat "$STATE_DIR/chooser-answer" 2>/dev/null)" = cancel ]; then echo cancelled; else echo "\$first"; fi
EOF
  chmod +x "$STATE_DIR/chooser.sh"
  if ! running portal-wlr; then
    LD_PRELOAD=$SHIM spawn portal-wlr "$PORTAL_WLR" -l INFO \
      -c "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
  fi
  wait_for 10 has_owner org.freedesktop.impl.portal.desktop.wlr ||
    { fail "xdg-desktop-portal-wlr did not start (log: $STATE_DIR/portal-wlr.log)"; return 1; }
  start_portal_frontend || return 1
}

write_env() {
  {
    echo "export WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
    echo "export XDG_RUNTIME_DIR=$RUNTIME"
    echo "export PIPEWIRE_RUNTIME_DIR=$RUNTIME"
    echo "export DBUS_SESSION_BUS_ADDRESS='unix:path=$RUNTIME/bus'"
    echo "export XDG_SESSION_TYPE=wayland"
    echo "export XDG_CURRENT_DESKTOP=sway"
    echo "export SWAYSOCK=$SWAYSOCK"
    echo "export PULSE_SERVER=$PULSE_SERVER"
  } >"$ENV_FILE"
  cat "$ENV_FILE"
}

start() {
  mkdir -p "$STATE_DIR" "$RUNTIME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
  chmod 700 "$RUNTIME"
  rm -f "$STATE_DIR/failed" "$ENV_FILE"
  check_tools && build_parts && start_sway || return 1
  sway_env
  start_pointer || return 1
  wait_for 20 picture_shown || { fail "the output does not show $PICTURE (log: $STATE_DIR/sway.log)"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$RUNTIME/bus
  start_bus dbus "$RUNTIME/bus" && start_pipewire && start_portal && write_env
}

case "${1:-}" in
  start)
    start || { log "start failed: $(cat "$STATE_DIR/failed" 2>/dev/null)"; exit 1; }
    ;;
  stop)
    [ -d "$STATE_DIR" ] || exit 0
    for name in portal portal-wlr pipewire-pulse wireplumber pipewire dbus pointer sway; do
      stop_pid_file "$STATE_DIR/$name.pid"
    done
    stop_document_portal
    rm -f "$ENV_FILE"
    ;;
  env)
    cat "$ENV_FILE"
    ;;
  check)
    shift
    [ -f "$ENV_FILE" ] || { log "not running (scripts/wayland-desktop.sh start)"; exit 1; }
    . "$ENV_FILE"
    build_check || exit 1
    "$CHECK" "$@"
    ;;
  *)
    echo "usage: $0 start|stop|env|check [check options]" >&2; exit 2
    ;;
esac
