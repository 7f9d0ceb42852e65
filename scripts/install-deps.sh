#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Quillon
# (--tests: also those only the tests need; --bench: also those only the
# benchmarks under bench/ use, which CI does not run). The build puts
# qttools5-dev-tools' lrelease output and qttranslations5-l10n's Chinese Qt
# texts into the program's resources, for the Windows build too.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  qtbase5-dev qttools5-dev-tools libqt5svg5-dev libqt5x11extras5-dev
  libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev
  libswscale-dev libswresample-dev libavutil-dev ffmpeg
  libgoogle-glog-dev libgtest-dev libyuv-dev libx264-dev
  libx11-dev libx11-xcb-dev libxext-dev libxfixes-dev libxrandr-dev libxdamage-dev libxcomposite-dev
  libxcb1-dev libxcb-keysyms1-dev libxcb-xkb-dev libxcb-randr0-dev libxcb-xfixes0-dev
  libxcb-shm0-dev libxcb-image0-dev
  libpulse-dev libpci-dev pci.ids
  libpipewire-0.3-dev libglib2.0-dev
  xvfb xdotool x11-utils x11-xserver-utils pulseaudio pulseaudio-utils trayer
  dbus dbus-x11 fonts-wqy-microhei
  sox x11-apps python3 desktop-file-utils file
  qttranslations5-l10n
)
# --tests: also what only the tests use: a browser that plays recordings,
# the Wayland test desktops (scripts/wayland-desktop.sh: sway, PipeWire with
# its pulse server, the desktop portal; scripts/gnome-desktop.sh: gnome-shell,
# GNOME's portal, GTK for its picture and AT-SPI for its dialog) and the fake portal of the capture
# tests (tests/capture/portal), and the Windows build run under Wine (the
# cross compilers, Wine, and what builds the Windows libraries from
# Debian's sources), GStreamer's player tools (gst-discoverer, a seek
# through its Python binding) to check recordings with another player,
# mediainfo, which reads a recording's frame rate, and the locale sources
# from which a test makes a Latin-1 locale.
if [ "${1:-}" = "--tests" ]; then
  PACKAGES+=(chromium
    gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good gstreamer1.0-libav python3-gst-1.0
    sway swaybg grim pipewire pipewire-bin wireplumber pipewire-pulse
    xdg-desktop-portal xdg-desktop-portal-wlr libglib2.0-bin libwayland-dev python3-dbus python3-gi
    gnome-shell xdg-desktop-portal-gnome gir1.2-gtk-3.0 at-spi2-core python3-pyatspi
    mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
    nasm dpkg-dev xz-utils nsis zip locales mediainfo)
  # Window managers for the tests that need one (test_messageboxes_wm:
  # minimised windows really unmapped; test_translations_openbox and
  # test_translations_xfwm4: the combo boxes' lists under each;
  # test_combopopups_wm and _xfwm4: where combo boxes' lists open).
  PACKAGES+=(openbox xfwm4)
  # A terminal whose window is recorded while covered (test_window_recording).
  PACKAGES+=(xterm)
fi
# --bench: the scenes of bench/compare_ffmpeg.sh and bench/stage_profile.sh
# (a terminal, a background picture on the root window), perf, and
# SimpleScreenRecorder, which compare_ffmpeg.sh measures against.
if [ "${1:-}" = "--bench" ]; then
  PACKAGES+=(xterm feh linux-perf simplescreenrecorder)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
