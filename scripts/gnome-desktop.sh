#!/usr/bin/env bash
# The GNOME test desktop: gnome-shell as a headless Wayland compositor
# (mutter's virtual monitor "Meta-0", 1920x1080, no GPU needed) on a private
# session D-Bus, with a second private bus as its system bus (gnome-shell
# stops at start without one); PipeWire with WirePlumber and pipewire-pulse
# (the sound devices of the other test desktops); the desktop portal with
# xdg-desktop-portal-gnome for ScreenCast, whose dialog a script answers
# through accessibility (AT-SPI) as a user would.
#
#   scripts/gnome-desktop.sh start   start what is not running; prints the
#                                    environment to use (also in $ENV_FILE)
#   scripts/gnome-desktop.sh stop    stop what start started
#   scripts/gnome-desktop.sh check [OPTIONS]
#                                    a ScreenCast session through the portal;
#                                    pulls frames and checks them (options:
#                                    scripts/wayland/portal-check.c)
#   scripts/gnome-desktop.sh grant   gives the screen-share grant without the
#                                    dialog (see grant below); prints its
#                                    restore token
#   eval "$(scripts/gnome-desktop.sh env)"
#
# It runs beside the other test desktops: everything lives in its own state
# folder (QUILLON_GNOME_DIR, default /tmp/quillon-gnome) and runtime dir.
# The tests read it as they read the sway desktop (scripts/wayland-desktop.sh),
# with QUILLON_WAYLAND_DIR pointing at this folder.
#
# The screen shows the sway desktop's picture (scripts/wayland/blocks.py:
# 4 columns by 2 rows of 480x540 colour blocks, red green blue white over
# yellow cyan magenta grey) in a full-screen GTK window
# (scripts/gnome/blocks-window.py), the overview closed. The pointer
# (scripts/gnome/pointer.py, a remote-desktop session of mutter) rests with
# its tip at (1900,1060), in the grey block; writing "X Y" to the FIFO that
# QUILLON_POINTER_FIFO names moves it. The screen-share dialog
# (scripts/gnome/dialog.py) selects the monitor and presses "Share", or
# "Cancel" when $STATE_DIR/chooser-answer says "cancel"; each dialog is
# a line of $STATE_DIR/chooser.log, as the sway desktop's chooser logs.
#
# When something cannot start (a package missing, a daemon failing), start
# says why on standard error, writes the reason to $STATE_DIR/failed and
# exits non-zero; tests that need this desktop skip with that reason.
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
STATE_DIR=${QUILLON_GNOME_DIR:-/tmp/quillon-gnome}
case $STATE_DIR in /*) ;; *) STATE_DIR=$PWD/$STATE_DIR ;; esac
ENV_FILE=$STATE_DIR/env
RUNTIME=$STATE_DIR/runtime
PICTURE=$STATE_DIR/blocks.png
CHECK=$STATE_DIR/portal-check
FIFO=$STATE_DIR/pointer.fifo
PORTAL=/usr/libexec/xdg-desktop-portal
PORTAL_GNOME=/usr/libexec/xdg-desktop-portal-gnome
# Debian's own Python, which has the GTK and AT-SPI bindings.
PYTHON=/usr/bin/python3
export XDG_RUNTIME_DIR=$RUNTIME
export PULSE_SERVER=unix:$RUNTIME/pulse/native
export DBUS_SESSION_BUS_ADDRESS=unix:path=$RUNTIME/bus
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$RUNTIME/system-bus
# The daemons keep their configuration and state here, not in the user's
# home; the settings are a key file (no dconf) written before the start.
export XDG_CONFIG_HOME=$STATE_DIR/config XDG_DATA_HOME=$STATE_DIR/data XDG_STATE_HOME=$STATE_DIR/state
export XDG_CACHE_HOME=$STATE_DIR/cache GSETTINGS_BACKEND=keyfile
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME GDK_BACKEND=wayland
# The dialog's texts, which dialog.py looks for, in English.
export LANG=C.UTF-8 LANGUAGE=C
unset DISPLAY WAYLAND_DISPLAY  # nothing here may use another display

. "$HERE/desktop-common.sh"

log() { echo "gnome-desktop: $*" >&2; }

check_tools() {
  local missing=() tool
  for tool in gnome-shell dbus-daemon pipewire wireplumber pipewire-pulse pactl gdbus cc pkg-config \
      python3 "$PYTHON" "$PORTAL" "$PORTAL_GNOME"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  "$PYTHON" -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' 2>/dev/null ||
    missing+=("gir1.2-gtk-3.0")
  "$PYTHON" -c 'import pyatspi' 2>/dev/null || missing+=("python3-pyatspi")
  pkg-config --exists libpipewire-0.3 || missing+=("libpipewire-0.3-dev")
  pkg-config --exists gio-unix-2.0 || missing+=("libglib2.0-dev")
  [ ${#missing[@]} -eq 0 ] ||
    fail "missing ${missing[*]} (scripts/install-deps.sh --tests installs them)"
}

build_parts() {
  if [ ! -s "$PICTURE" ] || [ "$HERE/wayland/blocks.py" -nt "$PICTURE" ]; then
    python3 "$HERE/wayland/blocks.py" "$PICTURE" 1920 1080 || { fail "could not write $PICTURE"; return 1; }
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

# GNOME's settings for a desktop nobody sits at: no notification banners
# (gnome-shell greets root with one, over the picture), no screen blanking
# or lock when idle, no animations, and no hot corner (the pointer passes
# the top left corner at its start, which would open the overview).
write_settings() {
  mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
  cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<EOF
[org/gnome/desktop/notifications]
show-banners=false

[org/gnome/desktop/session]
idle-delay=uint32 0

[org/gnome/desktop/screensaver]
lock-enabled=false
idle-activation-enabled=false

[org/gnome/desktop/interface]
enable-animations=false
enable-hot-corners=false

[org/gnome/settings-daemon/plugins/power]
sleep-inactive-ac-type='nothing'
EOF
}

shell() {  # shell METHOD ARGS...: a call to org.gnome.Shell's properties
  gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m "org.freedesktop.DBus.Properties.$1" \
    org.gnome.Shell "${@:2}"
}

start_shell() {
  if running shell && [ -S "$RUNTIME/wayland-0" ]; then export WAYLAND_DISPLAY=wayland-0; return 0; fi
  rm -f "$RUNTIME"/wayland-*
  spawn shell gnome-shell --wayland --headless --no-x11 --virtual-monitor 1920x1080
  # Until it answers, or has stopped.
  wait_for 30 sh -c "! kill -0 $(cat "$STATE_DIR/shell.pid") || { test -S '$RUNTIME/wayland-0' &&
      gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
      -m org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive; }"
  running shell && shell Get OverviewActive >/dev/null 2>&1 ||
    { tail -n 20 "$STATE_DIR/shell.log" >&2; fail "gnome-shell did not start (log: $STATE_DIR/shell.log)"; return 1; }
  export WAYLAND_DISPLAY=wayland-0
}

overview() { shell Get OverviewActive | grep -q "$1"; }

# The shell opens the overview while it starts, which would hide the
# picture: once the start is complete (it logs "GNOME Shell started"), the
# overview is closed.
close_overview() {
  wait_for 20 grep -q "GNOME Shell started" "$STATE_DIR/shell.log" ||
    { fail "gnome-shell did not complete its start (log: $STATE_DIR/shell.log)"; return 1; }
  hide_overview
}

hide_overview() {
  wait_for 10 sh -c "gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
      -m org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' &&
    gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
      -m org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive | grep -q false" ||
    { fail "the overview does not close (log: $STATE_DIR/shell.log)"; return 1; }
}

start_window() {
  running window && return 0
  spawn window "$PYTHON" "$HERE/gnome/blocks-window.py" "$PICTURE"
  wait_for 20 grep -q shown "$STATE_DIR/window.log" ||
    { fail "the picture's window did not go full screen (log: $STATE_DIR/window.log)"; return 1; }
}

start_pointer() {
  running pointer && [ -p "$FIFO" ] && return 0
  spawn pointer "$PYTHON" "$HERE/gnome/pointer.py" 1900 1060 "$FIFO"
  wait_for 10 grep -q ready "$STATE_DIR/pointer.log" ||
    { fail "no pointer through mutter's remote desktop (log: $STATE_DIR/pointer.log)"; return 1; }
}

# xdg-desktop-portal-gnome first, started here with this environment, then
# the portal, then the user at its dialog.
start_portal() {
  running portal-gnome || spawn portal-gnome "$PORTAL_GNOME" --verbose
  wait_for 10 has_owner org.freedesktop.impl.portal.desktop.gnome ||
    { fail "xdg-desktop-portal-gnome did not start (log: $STATE_DIR/portal-gnome.log)"; return 1; }
  start_portal_frontend || return 1
  running dialog || spawn dialog "$PYTHON" "$HERE/gnome/dialog.py" "$STATE_DIR"
  wait_for 10 grep -q ready "$STATE_DIR/dialog.log" ||
    { fail "nobody can answer the screen-share dialog (log: $STATE_DIR/dialog.log)"; return 1; }
}

write_env() {
  {
    echo "export WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
    echo "export XDG_RUNTIME_DIR=$RUNTIME"
    echo "export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
    echo "export XDG_SESSION_TYPE=wayland"
    echo "export XDG_CURRENT_DESKTOP=GNOME"
    echo "export PULSE_SERVER=$PULSE_SERVER"
    echo "export QUILLON_WAYLAND_DESKTOP=gnome"
    echo "export QUILLON_POINTER_FIFO=$FIFO"
  } >"$ENV_FILE"
  cat "$ENV_FILE"
}

start() {
  local begun=$SECONDS
  mkdir -p "$STATE_DIR" "$RUNTIME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
  chmod 700 "$RUNTIME"
  # The daemons' working folder: whatever they leave lands here.
  cd "$STATE_DIR" || return 1
  rm -f "$STATE_DIR/failed" "$ENV_FILE"
  check_tools && build_parts || return 1
  write_settings
  start_bus dbus "$RUNTIME/bus" && start_bus system-bus "$RUNTIME/system-bus" && start_pipewire &&
    start_shell || return 1
  if ! running window; then close_overview || return 1; fi
  start_window && start_pointer && start_portal || return 1
  overview false || { fail "the overview opened again (log: $STATE_DIR/shell.log)"; return 1; }
  write_env
  log "started in $((SECONDS - begun)) s"
}

stop() {
  [ -d "$STATE_DIR" ] || return 0
  local name
  for name in dialog portal portal-gnome pointer window; do
    stop_pid_file "$STATE_DIR/$name.pid"
  done
  # gnome-shell 43 crashes in its teardown after SIGTERM (a segmentation
  # fault, a core dump where they are on); nothing of its state is kept.
  stop_pid_file "$STATE_DIR/shell.pid" KILL
  for name in pipewire-pulse wireplumber pipewire system-bus dbus; do
    stop_pid_file "$STATE_DIR/$name.pid"
  done
  stop_document_portal
  rm -f "$ENV_FILE" "$FIFO"
}

# The grant a user gives in the dialog with "Remember this selection", written
# straight into the portal's permission store, in the form GNOME writes:
# the restore token as the entry's id, the permission "yes" for the
# unsandboxed caller (app id ""), and GNOME's restore data ("GNOME", version
# 1: created and last used in microseconds, and the shared monitor, source
# type 1, by its match string). A recording given this token (the setting
# "/record/screencasttoken") starts without the dialog.
grant() {
  local token now
  token=$(cat /proc/sys/kernel/random/uuid)
  now=$(($(date +%s%N) / 1000))
  gdbus call --session -d org.freedesktop.impl.portal.PermissionStore \
    -o /org/freedesktop/impl/portal/PermissionStore -m org.freedesktop.impl.portal.PermissionStore.Set \
    screencast true "$token" "{'': ['yes']}" \
    "<('GNOME', uint32 1, <(int64 $now, int64 $now, [(uint32 0, uint32 1, <'MetaVendor:MetaVirtualMonitor:0x00'>)])>)>" \
    >/dev/null || { log "the permission store took no grant"; return 1; }
  echo "$token"
}

case "${1:-}" in
  start)
    # Nothing is left half started: what did start is stopped again.
    start || { log "start failed: $(cat "$STATE_DIR/failed" 2>/dev/null)"; stop; exit 1; }
    ;;
  stop)
    stop
    ;;
  env)
    cat "$ENV_FILE"
    ;;
  check|grant)
    [ -f "$ENV_FILE" ] || { log "not running (scripts/gnome-desktop.sh start)"; exit 1; }
    . "$ENV_FILE"
    if [ "$1" = grant ]; then grant; exit; fi
    shift
    build_check || exit 1
    "$CHECK" "$@"
    ;;
  *)
    echo "usage: $0 start|stop|env|check [check options]|grant" >&2; exit 2
    ;;
esac
