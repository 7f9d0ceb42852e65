#!/usr/bin/env bash
# Builds Quillon with sanitizers and runs the engine and capture tests in it
# on the test desktop.
#
#   scripts/run-sanitizer-tests.sh [address|thread] [ctest label regex]
#
# address (the default): AddressSanitizer + LeakSanitizer +
# UndefinedBehaviorSanitizer in build-asan/; thread: ThreadSanitizer in
# build-tsan/ ($QUILLON_BUILD_DIR overrides the folder). The label regex
# defaults to 'engine|capture' (also: app, core, tools, ui). Only the test
# programs with those labels, and the programs they start, are built. Any
# sanitizer report fails its test. The test desktop is $QUILLON_DISPLAY /
# $QUILLON_DESKTOP_DIR as with scripts/test-desktop.sh; one already running
# there is used and left running.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
KIND=${1:-address}
LABELS=${2:-engine|capture}
case "$KIND" in
  address) BUILD_DIR=${QUILLON_BUILD_DIR:-build-asan} ;;
  thread) BUILD_DIR=${QUILLON_BUILD_DIR:-build-tsan} ;;
  *) echo "usage: $0 [address|thread] [label regex]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLON_SANITIZE="$KIND" -DQUILLON_BUILD_BENCH=OFF >/dev/null

# The tests' programs, and what the app tests start (crash probe, the program).
targets=$(cd "$BUILD_DIR" && ctest -N -L "$LABELS" 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: *//p')
[ -n "$targets" ] || { echo "no tests labelled '$LABELS'" >&2; exit 1; }
extra=()
if grep -qw test_crashhandler <<<"$targets"; then extra+=(crashprobe); fi
if grep -qw test_singleinstance <<<"$targets"; then extra+=(quillon); fi
if grep -qwE 'test_quillon_record|test_avsync' <<<"$targets"; then extra+=(quillon-record); fi
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j"$(nproc)" --target $targets "${extra[@]}"

STATE_DIR=${QUILLON_DESKTOP_DIR:-/tmp/quillon-desktop}
started=0
if ! [ -f "$STATE_DIR/env" ] || ! (. "$STATE_DIR/env" && xdpyinfo >/dev/null 2>&1); then
  started=1
fi
if [ $started -eq 1 ]; then trap '"$ROOT/scripts/test-desktop.sh" stop >/dev/null 2>&1 || true' EXIT; fi
desktop_env=$(scripts/test-desktop.sh start) || { echo "run-sanitizer-tests: the test desktop did not start" >&2; exit 1; }
eval "$desktop_env"

cd "$BUILD_DIR"
ctest -L "$LABELS" --output-on-failure --timeout 900
