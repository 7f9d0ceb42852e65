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
ctest --output-on-failure --timeout 600 || status=$?
exit $status
