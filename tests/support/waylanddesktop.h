#pragma once

// The Wayland test desktop (scripts/wayland-desktop.sh: sway) as tests meet
// it: its environment from the env file in its state folder
// (QUILLON_WAYLAND_DIR, default /tmp/quillon-wayland), and the pointer
// moves that make its screen cast send a picture (it sends one only when
// the screen changes; the pointer is drawn into the output).
//
// The GNOME test desktop (scripts/gnome-desktop.sh) is met the same way when
// QUILLON_WAYLAND_DIR names its folder (tests/support/on-gnome-desktop.sh):
// the same picture, the pointer at the same place, and its screen-share
// dialog answered as the sway desktop's chooser is (WaylandDialogsAsked,
// WaylandDialogDecliner). What differs between the two is behind the
// helpers here.

#include <QProcessEnvironment>
#include <QString>
#include <atomic>
#include <string>
#include <thread>

// The state folder.
QString WaylandDesktopDir();

// The desktop's variables (WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS,
// SWAYSOCK on sway, ...) over this process's environment, DISPLAY removed. Empty,
// with the reason in *why, when the desktop is not running.
QProcessEnvironment WaylandDesktopEnvironment(std::string* why);

// Puts the desktop's variables into this process's own environment.
void EnterWaylandDesktop(const QProcessEnvironment& environment);

// Runs a program with the environment; its exit status, -1 when it did not
// finish within timeoutMs. *err (optional) receives its standard error.
int RunWithEnvironment(const QString& program, const QStringList& args, const QProcessEnvironment& environment,
                       int timeoutMs, std::string* err = nullptr);

// Which desktop the environment is: "sway" or "gnome".
QString WaylandDesktopName(const QProcessEnvironment& environment);
bool IsGnomeDesktop(const QProcessEnvironment& environment);

// Puts the pointer's tip at (x, y): on sway by swaymsg, on GNOME through
// its pointer's FIFO (mutter's remote desktop). False when it could not.
bool MoveWaylandPointer(const QProcessEnvironment& environment, int x, int y);

// How often the desktop's screen-share dialog (sway: the portal's chooser;
// GNOME: the portal's dialog, answered through AT-SPI) was shown.
int WaylandDialogsAsked();

// While it lives, the desktop's screen-share dialog is declined ("Cancel")
// instead of answered with the monitor.
class WaylandDialogDecliner {
 public:
  WaylandDialogDecliner();
  ~WaylandDialogDecliner();
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The screen-share grant without the dialog, as "Remember this selection"
// leaves it: on GNOME an entry in the portal's permission store
// (scripts/gnome-desktop.sh grant). Returns its restore token, for the
// setting "/record/screencasttoken"; empty, with the reason in *why, when
// it could not (on sway: always).
QString GrantScreenCastWithoutDialog(const QProcessEnvironment& environment, std::string* why);

// Moves the pointer back and forth by one pixel at (1900, 1070), in the
// output's bottom-right block, every 100 ms while it lives, at most `moves`
// times (negative: no limit).
class PointerWiggler {
 public:
  explicit PointerWiggler(const QProcessEnvironment& environment, int moves = -1);
  ~PointerWiggler();

 private:
  QProcessEnvironment environment_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The output's picture: 4 columns by 2 rows of 480 x 540 blocks; the colour
// (0xRRGGBB) at a pixel.
uint32_t WaylandBlockAt(int x, int y);
