#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <string>

// One Xlib connection of a capturer, with its failures caught instead of
// ending the process.
//
// Xlib's handlers are process-wide. The first Open installs an error handler
// and an I/O error handler; they serve the displays opened through this class
// and hand every other display to the handlers that were installed before.
// A protocol error (BadMatch, BadAccess, ...) on one of our displays is
// recorded for TakeError. A broken connection (server gone, socket closed)
// marks the connection lost; the display's I/O error exit handler (libX11
// 1.7 and later) returns instead of calling exit(), so the dead display
// stays usable as an object: every later request fails at once and Close
// frees it. libX11 leaves such a display bound to the thread that met the
// loss (any call from another thread blocks for ever), so that thread must
// Close it.
//
// Threads: a connection is used by one thread at a time (the owner's thread
// until the capture thread starts, then the capture thread). The first Open
// also calls XInitThreads, because Xlib keeps extension bookkeeping shared
// between displays.
class X11Connection {
 public:
  X11Connection() = default;
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // name: an X display name; empty: $DISPLAY. Closes a previous connection
  // first. False (and logged) when the server cannot be reached.
  bool Open(const std::string& name);
  void Close();

  bool IsOpen() const { return display_ != nullptr; }
  // The server broke the open connection; only Close helps.
  bool IsLost() const { return lost_.load(); }
  Display* GetDisplay() const { return display_; }
  Window GetRoot() const;
  // The display name in use ("" before the first Open): reopening it
  // reaches the same server.
  const std::string& GetName() const { return name_; }

  // Error code of the first protocol error recorded since the last call
  // (0: none), and clears it. Errors arrive with replies, so call it after a
  // request that waits for one, or after Sync.
  int TakeError();
  // Waits until the server has handled every request sent, then TakeError.
  int SyncAndTakeError();

 private:
  static int OnError(Display* display, XErrorEvent* event);
  static int OnIoError(Display* display);
  static void OnIoErrorExit(Display* display, void* self);
  static void InstallHandlers();

  Display* display_ = nullptr;
  std::string name_;
  std::atomic<bool> lost_{false};
  std::atomic<int> firstError_{0};
};
