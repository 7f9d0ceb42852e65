#!/usr/bin/env bash
# Installs what is needed, builds, brings up the test desktop (Xvfb,
# PulseAudio, D-Bus, tray) and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
scripts/install-deps.sh --tests
scripts/build.sh

# Leave a desktop that was already running (a developer's) as it is.
started=0
if ! [ -f /tmp/quillon-desktop/env ] || ! (. /tmp/quillon-desktop/env && xdpyinfo >/dev/null 2>&1); then
  started=1
fi
eval "$(scripts/test-desktop.sh start)"
if [ $started -eq 1 ]; then trap '"$ROOT/scripts/test-desktop.sh" stop >/dev/null 2>&1 || true' EXIT; fi

cd "${QUILLON_BUILD_DIR:-build}"
status=0
# The tests labelled "windows" need the Windows build: run-windows-tests.sh.
ctest --output-on-failure --timeout 600 -LE windows || status=$?
cd "$ROOT"

# Then the Windows build under Wine (QUILLON_WINDOWS_TESTS=0 leaves it out).
if [ "${QUILLON_WINDOWS_TESTS:-1}" != 0 ]; then
  scripts/run-windows-tests.sh || status=$?
fi
exit $status
