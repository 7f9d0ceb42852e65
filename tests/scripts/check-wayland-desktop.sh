#!/usr/bin/env bash
# A Wayland test desktop (scripts/wayland-desktop.sh, or the GNOME one,
# scripts/gnome-desktop.sh, when QUILLON_WAYLAND_DIR names its folder) as
# the screen-cast tests need it: a portal ScreenCast session gets a PipeWire node whose
# frames show the desktop's colour blocks; persist mode 2 gives a restore
# token with which a later session starts without asking; a cancelled
# dialog cancels the session; on GNOME, the grant written without the dialog
# has the form of the dialog's. Exits 77 (skipped) when that desktop is not
# running.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
STATE_DIR=${QUILLON_WAYLAND_DIR:-/tmp/quillon-wayland}
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ ! -f "$STATE_DIR/env" ]; then
  reason=$(cat "$STATE_DIR/failed" 2>/dev/null || echo "not running (scripts/wayland-desktop.sh start)")
  echo "SKIPPED: the Wayland test desktop: $reason"
  exit 77
fi
DESKTOP=$ROOT/scripts/wayland-desktop.sh
grep -q "^export QUILLON_WAYLAND_DESKTOP=gnome" "$STATE_DIR/env" && DESKTOP=$ROOT/scripts/gnome-desktop.sh
# The desktop's script, told which folder it keeps.
desktop() { QUILLON_WAYLAND_DIR=$STATE_DIR QUILLON_GNOME_DIR=$STATE_DIR "$DESKTOP" "$@"; }
trap 'rm -f "$STATE_DIR/chooser-answer"' EXIT
asked() { cat "$STATE_DIR/chooser.log" 2>/dev/null | wc -l; }

rm -f "$STATE_DIR/chooser-answer"
before=$(asked)
out=$(desktop check --frames 3 --timeout 30) || fail "first session: $out"
echo "$out"
[ "$(asked)" -eq $((before + 1)) ] || fail "the first session did not ask the user"
echo "$out" | grep -q "^format BGRx 1920x1080" || fail "not BGRx 1920x1080"
token=$(echo "$out" | sed -n 's/^restore_token //p')
[ -n "$token" ] || fail "no restore token with persist mode 2"

# GNOME: the grant the dialog gave is in the portal's permission store in
# the form that `scripts/gnome-desktop.sh grant` writes (the times aside).
if [ "$DESKTOP" = "$ROOT/scripts/gnome-desktop.sh" ]; then
  lookup() {
    (. "$STATE_DIR/env" && gdbus call --session -d org.freedesktop.impl.portal.PermissionStore \
      -o /org/freedesktop/impl/portal/PermissionStore -m org.freedesktop.impl.portal.PermissionStore.Lookup \
      screencast "$1") | sed 's/int64 [0-9]*/int64 T/g'
  }
  given=$(lookup "$token") || fail "the dialog's grant is not in the permission store"
  granted=$(desktop grant) || fail "scripts/gnome-desktop.sh grant failed"
  written=$(lookup "$granted") || fail "the written grant is not in the permission store"
  [ "$given" = "$written" ] || fail "the dialog's grant $given is not the one grant writes: $written"
  echo "grant written as the dialog gives it: ok ($given)"
fi

echo cancel >"$STATE_DIR/chooser-answer"
before=$(asked)
out=$(desktop check --timeout 30 2>&1); status=$?
[ $status -eq 2 ] || fail "a cancelled chooser gave status $status: $out"
[ "$(asked)" -eq $((before + 1)) ] || fail "the cancelled session did not ask"
echo "cancelled: ok"

# The chooser would cancel, but a restored session does not ask.
before=$(asked)
out=$(desktop check --restore "$token" --timeout 30) || fail "restored session: $out"
[ "$(asked)" -eq "$before" ] || fail "the restored session asked the user"
echo "$out" | grep -q "^restore_token $token\$" || fail "the restored session changed the token: $out"
echo "restored without asking: ok"
