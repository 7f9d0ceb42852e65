#!/usr/bin/env bash
# on-pipewire-pulse.sh PROGRAM [ARGS...]
# Runs a sound test program against PipeWire's pulse server on the Wayland
# test desktop (scripts/wayland-desktop.sh) instead of the X11 test
# desktop's PulseAudio: only PULSE_SERVER changes, so the program still
# records the X display. The desktop's server has the same devices (the
# "speaker" and "micsink" null sinks, the "mic" source) and defaults.
#
# Exits 77 (ctest: skipped), saying why, when that desktop is not running.
set -u
STATE_DIR=${QUILLON_WAYLAND_DIR:-/tmp/quillon-wayland}

skip() { echo "SKIPPED: $*"; exit 77; }

if [ ! -f "$STATE_DIR/env" ]; then
  if [ -f "$STATE_DIR/failed" ]; then
    skip "the Wayland test desktop could not start: $(cat "$STATE_DIR/failed")"
  fi
  skip "the Wayland test desktop is not running (scripts/wayland-desktop.sh start)"
fi
server=$(sed -n "s/^export PULSE_SERVER=//p" "$STATE_DIR/env")
[ -n "$server" ] || skip "no PULSE_SERVER in $STATE_DIR/env"
export PULSE_SERVER=$server

# Make sure this is PipeWire, not a PulseAudio daemon that answers there.
info=$(timeout 10 pactl info 2>&1) || skip "the Wayland test desktop's sound server does not answer: $info"
name=$(printf '%s\n' "$info" | sed -n 's/^Server Name: //p')
case $name in
  *PipeWire*) echo "sound server: $name at $PULSE_SERVER" ;;
  *) echo "not PipeWire's pulse server at $PULSE_SERVER: $name" >&2; exit 1 ;;
esac
exec "$@"
