#pragma once

// The Wayland test desktop (scripts/wayland-desktop.sh) as tests meet it:
// its environment from the env file in its state folder
// (QUILLON_WAYLAND_DIR, default /tmp/quillon-wayland), and the pointer
// moves that make its screen cast send a picture (it sends one only when
// the screen changes; the pointer is drawn into the output).

#include <QProcessEnvironment>
#include <QString>
#include <atomic>
#include <string>
#include <thread>

// The state folder.
QString WaylandDesktopDir();

// The desktop's variables (WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS,
// SWAYSOCK, ...) over this process's environment, DISPLAY removed. Empty,
// with the reason in *why, when the desktop is not running.
QProcessEnvironment WaylandDesktopEnvironment(std::string* why);

// Puts the desktop's variables into this process's own environment.
void EnterWaylandDesktop(const QProcessEnvironment& environment);

// Runs a program with the environment; its exit status, -1 when it did not
// finish within timeoutMs. *err (optional) receives its standard error.
int RunWithEnvironment(const QString& program, const QStringList& args, const QProcessEnvironment& environment,
                       int timeoutMs, std::string* err = nullptr);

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
