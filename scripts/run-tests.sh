#!/usr/bin/env bash
# Installs what is needed, builds, brings up the test desktops (Xvfb,
# PulseAudio, D-Bus, tray; and the Wayland ones: sway, and GNOME's
# gnome-shell, each with PipeWire and the desktop portal)
# and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/utf8-locale.sh
scripts/install-deps.sh --tests
windows=${QUILLON_WINDOWS_TESTS:-1}  # 0 leaves out the Windows build and its tests

# Everything this script started in the background or brought up is
# stopped on any way out (a failed build, a desktop that did not start, the
# end of the run).
deps_pid=""
started=0
wayland_started=0
gnome_started=0
clean_up() {
  if [ -n "$deps_pid" ]; then
    # build-deps.sh runs in its own process group: end it with its compilers.
    kill -TERM -- "-$deps_pid" 2>/dev/null || true
    wait "$deps_pid" 2>/dev/null || true
  fi
  if [ $started -eq 1 ]; then "$ROOT/scripts/test-desktop.sh" stop >/dev/null 2>&1 || true; fi
  if [ $wayland_started -eq 1 ]; then "$ROOT/scripts/wayland-desktop.sh" stop >/dev/null 2>&1 || true; fi
  if [ $gnome_started -eq 1 ]; then "$ROOT/scripts/gnome-desktop.sh" stop >/dev/null 2>&1 || true; fi
}
trap clean_up EXIT

# The Windows libraries take long to build the first time (they are cached
# afterwards; a library is cached only once it is complete, so one cut off
# is built again next time): they build at low priority beside the Linux
# build and tests.
if [ "$windows" != 0 ]; then
  deps_log=$(mktemp /tmp/quillon-windows-deps.XXXXXX)
  setsid nice -n 15 scripts/windows/build-deps.sh >"$deps_log" 2>&1 &
  deps_pid=$!
fi
scripts/build.sh

# Leave a desktop that was already running (a developer's) as it is.
desktop_dir=${QUILLON_DESKTOP_DIR:-/tmp/quillon-desktop}
if ! [ -f "$desktop_dir/env" ] || ! (. "$desktop_dir/env" && xdpyinfo >/dev/null 2>&1); then
  started=1
fi
# The assignment carries start's status (an eval of its output would not):
# without the desktop the run stops here.
desktop_env=$(scripts/test-desktop.sh start) || { echo "run-tests: the test desktop did not start" >&2; exit 1; }
eval "$desktop_env"
# The Wayland test desktop (sway, PipeWire, the desktop portal) beside it,
# for the tests that need it; they read its environment themselves, and
# skip with the reason when it cannot start.
[ -f "${QUILLON_WAYLAND_DIR:-/tmp/quillon-wayland}/env" ] || wayland_started=1
scripts/wayland-desktop.sh start >/dev/null || echo "run-tests: no Wayland test desktop; its tests skip" >&2
# And the GNOME one (gnome-shell, its portal): the portal tests run on both.
# A start that fails says why, stops what it had started and leaves the
# reason for the tests, which skip.
[ -f "${QUILLON_GNOME_DIR:-/tmp/quillon-gnome}/env" ] || gnome_started=1
scripts/gnome-desktop.sh start >/dev/null || echo "run-tests: no GNOME test desktop; its tests skip" >&2

cd "${QUILLON_BUILD_DIR:-build}"
status=0
# The tests labelled "windows" need the Windows build: run-windows-tests.sh.
# They run side by side; each holds the locks of what it shares (the X
# display, the sound servers, the session bus, the Wayland desktops:
# tests/CMakeLists.txt), so no two users of one of them overlap.
ctest --output-on-failure --timeout 600 -j"$(nproc)" -LE windows || status=$?
cd "$ROOT"

# Then the Windows build under Wine.
if [ "$windows" != 0 ]; then
  deps_status=0
  wait "$deps_pid" || deps_status=$?
  deps_pid=""
  if [ $deps_status -eq 0 ]; then
    grep -E "built in|cached|ready" "$deps_log" >&2 || true
    scripts/run-windows-tests.sh || status=$?
  else
    cat "$deps_log" >&2
    echo "run-tests: the Windows libraries did not build" >&2
    status=1
  fi
fi
exit $status
