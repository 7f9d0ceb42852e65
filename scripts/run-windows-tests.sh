#!/usr/bin/env bash
# The Windows build's tests: builds the Windows libraries if the cache does
# not have them (scripts/windows/build-deps.sh), cross-builds the programs
# and tests into build-win/ (or $QUILLON_WINDOWS_BUILD_DIR), and runs under
# Wine on the test desktop
#   - the Windows build's own tests (ctest in build-win/), and
#   - the checks of quillon-record.exe and of the installer (package.sh)
#     made from the Linux side (tests labelled "windows" in the Linux build,
#     which must exist: run-tests.sh).
# Brings up the test desktop unless one is running, and stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/utf8-locale.sh
LINUX_BUILD=${QUILLON_BUILD_DIR:-build}
WIN_BUILD=${QUILLON_WINDOWS_BUILD_DIR:-build-win}

step() { echo "run-windows-tests: $*" >&2; }
took() { local s=$(( $(date +%s) - $1 )); echo "$((s / 60)) min $((s % 60)) s"; }

t=$(date +%s)
step "Windows libraries"
scripts/windows/build-deps.sh >/dev/null
step "libraries ready after $(took "$t")"

t=$(date +%s)
scripts/windows/build.sh "$WIN_BUILD"
step "Windows build done in $(took "$t")"

t=$(date +%s)
setup=$(scripts/windows/package.sh "$WIN_BUILD" | grep -- '-setup\.exe$')
step "installer and zip made in $(took "$t")"

started=0
desktop_env=${QUILLON_DESKTOP_DIR:-/tmp/quillon-desktop}/env
if ! [ -f "$desktop_env" ] || ! (. "$desktop_env" && xdpyinfo >/dev/null 2>&1); then
  started=1
fi
if [ $started -eq 1 ]; then trap '"$ROOT/scripts/test-desktop.sh" stop >/dev/null 2>&1 || true' EXIT; fi
# Assigned first, so that a failed start stops the run (an eval of the
# output alone would carry on).
desktop_vars=$(scripts/test-desktop.sh start) || { step "the test desktop did not start"; exit 1; }
eval "$desktop_vars"
wine_vars=$(scripts/windows/wine-env.sh) || { step "the Wine prefix could not be made"; exit 1; }
eval "$wine_vars"
# One Wine server and Wine's own system processes (services, explorer) for
# the whole run, started here with their output going nowhere. Otherwise
# the first test program's wine starts them: they keep that test's output
# pipe open and live on while any other program runs, so side by side that
# test waits for the last one (and times out), and one at a time every
# test waited 3 s for them to go.
wineserver -p >/dev/null 2>&1 </dev/null
timeout 60 wine cmd /c exit >/dev/null 2>&1 </dev/null || true

status=0
t=$(date +%s)
# One at a time: every program shares the one Wine prefix (its registry,
# its Videos folder, the Wine server's global hot keys and its system
# processes), and side by side they got in each other's way (a hot key
# registered by another test's window, a save folder changed under a test,
# a test's output pipe held open by Wine's processes started meanwhile).
(cd "$WIN_BUILD" && ctest --output-on-failure --timeout 600) || status=$?
step "Windows tests under Wine done in $(took "$t")"

t=$(date +%s)
export QUILLON_WINDOWS_BIN=$ROOT/$WIN_BUILD/bin QUILLON_WINDOWS_SETUP=$setup
(cd "$LINUX_BUILD" && ctest --output-on-failure --timeout 900 -L windows) || status=$?
step "checks of quillon-record.exe and the installer done in $(took "$t")"
wineserver -k 2>/dev/null || true
exit $status
