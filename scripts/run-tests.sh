#!/usr/bin/env bash
# Installs what is needed, builds, brings up the test desktop (Xvfb,
# PulseAudio, D-Bus, tray) and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

# Leave a desktop that was already running (a developer's) as it is.
started=0
if ! [ -f /tmp/quillon-desktop/env ] || ! (. /tmp/quillon-desktop/env && xdpyinfo >/dev/null 2>&1); then
  started=1
fi
eval "$(scripts/test-desktop.sh start)"
if [ $started -eq 1 ]; then trap 'scripts/test-desktop.sh stop' EXIT; fi

cd "${QUILLON_BUILD_DIR:-build}"
ctest --output-on-failure --timeout 600
