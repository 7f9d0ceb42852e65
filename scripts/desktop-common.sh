# Shell functions the test desktops use (scripts/test-desktop.sh,
# scripts/wayland-desktop.sh and scripts/gnome-desktop.sh source this file).

wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

gone() {  # gone PID: true when the process has ended (a zombie, which its new
  # parent has not reaped yet, has ended too)
  local stat
  stat=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 0
  [ "${stat%% *}" = Z ]
}

stop_pid_file() {  # stop_pid_file FILE [SIGNAL]: stops the process whose id FILE holds
  local file=$1 signal=${2:-TERM}
  [ -f "$file" ] || return 0
  local pid; pid=$(cat "$file")
  kill -s "$signal" "$pid" 2>/dev/null && wait_for 5 gone "$pid"
  kill -9 "$pid" 2>/dev/null
  rm -f "$file"
}

add_sound_devices() {  # the sound server (pactl) gets what is missing of:
  # a null "speaker" sink, and a virtual microphone "mic" fed through the
  # "micsink" null sink.
  pactl list short sinks | grep -q $'\tspeaker\t' ||
    pactl load-module module-null-sink sink_name=speaker sink_properties=device.description=Speaker >/dev/null
  pactl list short sinks | grep -q $'\tmicsink\t' ||
    pactl load-module module-null-sink sink_name=micsink sink_properties=device.description=MicFeed >/dev/null
  pactl list short sources | grep -q $'\tmic\t' ||
    pactl load-module module-remap-source master=micsink.monitor source_name=mic \
      source_properties=device.description=VirtualMicrophone >/dev/null
}

# For the Wayland desktops (scripts/wayland-desktop.sh, scripts/gnome-desktop.sh),
# which keep their daemons' ids, logs and reasons in $STATE_DIR, their
# sockets in $RUNTIME, and define log().

fail() {  # fail REASON: says why start failed, for the tests to report
  log "$*"
  mkdir -p "$STATE_DIR" && echo "$*" >"$STATE_DIR/failed"
  return 1
}

running() { [ -f "$STATE_DIR/$1.pid" ] && kill -0 "$(cat "$STATE_DIR/$1.pid")" 2>/dev/null; }

spawn() {  # spawn NAME COMMAND...: runs it in the background, logging to NAME.log
  local name=$1; shift
  "$@" </dev/null >"$STATE_DIR/$name.log" 2>&1 &
  echo $! >"$STATE_DIR/$name.pid"
}

has_owner() {  # has_owner NAME: true when NAME has an owner on the session bus
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

start_bus() {  # start_bus NAME SOCKET: a private bus (session configuration) at SOCKET
  if running "$1" && [ -S "$2" ]; then return 0; fi
  rm -f "$2"
  # Services the bus starts on demand (the permission store) inherit this
  # environment.
  spawn "$1" dbus-daemon --session --nofork --nopidfile --address="unix:path=$2"
  wait_for 10 test -S "$2" || { fail "the private D-Bus ($1) did not start (log: $STATE_DIR/$1.log)"; return 1; }
}

# PipeWire with WirePlumber and pipewire-pulse, with the same sound devices
# and defaults as the X11 desktop's PulseAudio.
start_pipewire() {
  running pipewire || spawn pipewire pipewire
  wait_for 10 test -S "$RUNTIME/pipewire-0" ||
    { fail "pipewire did not start (log: $STATE_DIR/pipewire.log)"; return 1; }
  running wireplumber || spawn wireplumber wireplumber
  running pipewire-pulse || spawn pipewire-pulse pipewire-pulse
  wait_for 10 pactl info || { fail "pipewire-pulse does not answer (log: $STATE_DIR/pipewire-pulse.log)"; return 1; }
  add_sound_devices
  # WirePlumber applies the defaults once it has seen the new nodes.
  wait_for 10 sh -c 'pactl set-default-sink speaker && pactl set-default-source mic &&
    [ "$(pactl get-default-sink)" = speaker ] && [ "$(pactl get-default-source)" = mic ]' ||
    { fail "the default sink and source did not take (log: $STATE_DIR/wireplumber.log)"; return 1; }
}

# The document portal, which the desktop portal has the bus start, mounts
# $RUNTIME/doc and outlives the bus; unmounted, it ends.
stop_document_portal() {
  if grep -q " $RUNTIME/doc fuse" /proc/mounts 2>/dev/null; then
    fusermount3 -u "$RUNTIME/doc" 2>/dev/null || umount "$RUNTIME/doc" 2>/dev/null || true
  fi
}

start_portal_frontend() {  # xdg-desktop-portal ($PORTAL), once its back end
  # runs: true when it offers screen casts
  running portal || spawn portal "$PORTAL" -v
  wait_for 10 has_owner org.freedesktop.portal.Desktop ||
    { fail "xdg-desktop-portal did not start (log: $STATE_DIR/portal.log)"; return 1; }
  wait_for 10 sh -c 'gdbus call --session -d org.freedesktop.portal.Desktop \
    -o /org/freedesktop/portal/desktop -m org.freedesktop.DBus.Properties.Get \
    org.freedesktop.portal.ScreenCast version | grep -q uint32' ||
    { fail "the portal offers no ScreenCast (log: $STATE_DIR/portal.log)"; return 1; }
}
