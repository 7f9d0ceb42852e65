#!/usr/bin/env bash
# Runs a test program on an X display of its own (Xvfb) with a window
# manager on it, instead of the test desktop's display, which has none:
#   on-window-manager.sh WM PROGRAM [ARGS...]   (WM: openbox, xfwm4)
# Exits 77 (skipped) when the window manager is not installed.
set -euo pipefail
wm=$1
shift
if ! command -v "$wm" >/dev/null; then
  echo "on-window-manager: $wm is not installed (scripts/install-deps.sh --tests)" >&2
  exit 77
fi
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
dir=$(mktemp -d)
trap cleanup EXIT
mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp +extension RANDR 3>"$dir/displayfd" >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 number <"$dir/displayfd" || { echo "on-window-manager: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number
unset WAYLAND_DISPLAY
case $wm in
  openbox) openbox --sm-disable >/dev/null 2>&1 & ;;
  # xfwm4 keeps its settings in xfconf, which it does without here.
  xfwm4) xfwm4 --sm-client-disable --compositor=off >/dev/null 2>&1 & ;;
  *) "$wm" >/dev/null 2>&1 & ;;
esac
pids+=($!)
for _ in $(seq 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
  sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
  echo "on-window-manager: $wm did not come up on $DISPLAY" >&2
  exit 1
fi
status=0
"$@" || status=$?
exit $status
