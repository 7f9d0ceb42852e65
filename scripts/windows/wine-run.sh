#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest: wine-run.sh PROGRAM [ARGS...].
#
# Wine itself now and then fails to start a program: wine ends at once with
# an error status, long before any Windows program could have run, and says
# nothing (WINEDEBUG=-all). That is a fault of the launch, not of the
# program, so such a launch is reported and made once more, with Wine's
# error messages on. A program that ran and failed is never run again: every
# test program prints before it does anything, and a launch that printed
# anything or took longer than Wine ever needs to start a program counts.
#
# QUILLON_WINE_UPTIME_DAYS=N runs the program as on a machine that has been
# up for N days: Wine's performance counter follows the machine's monotonic
# clock, and some of Wine's arithmetic on it overflows after a day. The run
# goes into a time namespace whose clocks are N days ahead, with a Wine
# server of its own (on a copy of the prefix, made once). It is skipped
# (exit 77) where time namespaces are not available.
set -uo pipefail
. "$(dirname "$0")/../utf8-locale.sh"

launch=(wine)
if [ -n "${QUILLON_WINE_UPTIME_DAYS:-}" ]; then
  offset=$((QUILLON_WINE_UPTIME_DAYS * 86400))
  ahead=(unshare --time --monotonic="$offset" --boottime="$offset")
  if ! "${ahead[@]}" true 2>/dev/null; then
    echo "wine-run: skipped: no time namespace here (unshare --time), so no run as after a long uptime"
    exit 77
  fi
  prefix=${WINEPREFIX:?wine-run: WINEPREFIX is not set}
  aged=$prefix-uptime
  if [ ! -e "$aged/.copied" ]; then
    rm -rf "$aged"
    cp -a "$prefix" "$aged" && touch "$aged/.copied" || { echo "wine-run: cannot copy $prefix"; exit 1; }
  fi
  export WINEPREFIX=$aged
  launch=("${ahead[@]}" wine)
fi

# Wine needs well over this to start a Windows program, even with its
# server running (about 0.4 s here); a failed launch ends in a few ms.
readonly launch_limit_ms=150

output=$(mktemp)
trap 'rm -f "$output"' EXIT

attempt=1
while :; do
  started=$(date +%s%N)
  # tee keeps the program's output flowing while it runs.
  "${launch[@]}" "$@" 2>&1 | tee "$output"
  status=${PIPESTATUS[0]}
  took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
  if [ "$status" -eq 0 ] || [ -s "$output" ] || [ "$took_ms" -ge "$launch_limit_ms" ] || [ "$attempt" -ge 2 ]; then
    if [ "$status" -ne 0 ] && [ ! -s "$output" ]; then
      echo "wine-run: wine ended with status $status after $took_ms ms and the program printed nothing"
    fi
    exit "$status"
  fi
  echo "wine-run: wine ended with status $status after $took_ms ms, before the program ran; starting it once more with Wine's error messages on"
  export WINEDEBUG=err+all
  attempt=2
done
