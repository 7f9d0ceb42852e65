#!/usr/bin/env bash
# Prints the environment that runs the Windows programs under Wine on the
# test desktop (scripts/test-desktop.sh must have been started, and its env
# evaluated): a private Wine prefix in the desktop's state folder, made
# ready once. Use: eval "$(scripts/windows/wine-env.sh)"
set -euo pipefail
. "$(dirname "$0")/../utf8-locale.sh"

state_dir=${QUILLON_DESKTOP_DIR:-/tmp/quillon-desktop}
export WINEPREFIX=$state_dir/wine
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -e "$WINEPREFIX/.ready" ]; then
  mkdir -p "$WINEPREFIX"
  # wineboot makes the prefix; a stuck first start fails instead of hanging.
  timeout 180 wine wineboot --init >"$state_dir/wineboot.log" 2>&1 ||
    { echo "wine-env: wineboot failed (log: $state_dir/wineboot.log)" >&2; exit 1; }
  # Report Windows 10, as the program's users run it (Wine's default is 7).
  timeout 60 wine winecfg -v win10 >>"$state_dir/wineboot.log" 2>&1
  # A program that crashes ends (and its test fails) instead of waiting in
  # Wine's debugger.
  timeout 60 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /t REG_SZ /d false /f >>"$state_dir/wineboot.log" 2>&1
  timeout 60 wineserver -w || true
  touch "$WINEPREFIX/.ready"
fi
if [ ! -e "$WINEPREFIX/.undecorated" ]; then
  # The test desktop has no window manager: Wine must not leave room for
  # decorations that nobody draws (windows with a caption style would be
  # shifted up by the caption's height).
  timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f \
    >>"$state_dir/wineboot.log" 2>&1
  timeout 60 wineserver -w || true
  touch "$WINEPREFIX/.undecorated"
fi
# Wine takes the character set of file names from the locale.
if [ -n "${LC_ALL:-}" ]; then echo "export LC_ALL='$LC_ALL'"; fi
echo "export WINEPREFIX='$WINEPREFIX'"
echo "export WINEDEBUG='$WINEDEBUG'"
echo "export WINEDLLOVERRIDES='$WINEDLLOVERRIDES'"
