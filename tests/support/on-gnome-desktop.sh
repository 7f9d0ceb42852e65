#!/usr/bin/env bash
# on-gnome-desktop.sh PROGRAM [ARGS...]
# Runs a test of the Wayland test desktop against the GNOME test desktop
# (scripts/gnome-desktop.sh) instead of the sway one: the tests find a
# desktop's environment and its dialog through QUILLON_WAYLAND_DIR, which
# here names the GNOME desktop's folder (QUILLON_GNOME_DIR, default
# /tmp/quillon-gnome). A test skips, with the reason, when that desktop is
# not running, as on sway.
set -u
export QUILLON_WAYLAND_DIR=${QUILLON_GNOME_DIR:-/tmp/quillon-gnome}
exec "$@"
