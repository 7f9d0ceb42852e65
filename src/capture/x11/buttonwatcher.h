#pragma once

#include <string>

#include "capture/x11/x11connection.h"

class PointerEffects;

// Tells PointerEffects where the left and right mouse buttons were pressed.
// XInput 2 raw button presses, selected on the root window of a connection
// of its own, reach it whichever window has the pointer and whatever grab
// is active; each press is placed where XQueryPointer finds the pointer
// when the press is read. A server without XInput 2.0 is asked for the
// pointer's button state instead (XQueryPointer's mask), once a frame: a
// press shorter than a frame may then be missed.
//
// A lost connection is closed by Poll (on the thread that met the loss);
// the capturer opens it again when it recovers.
//
// Threads: Open and Close on the owner's thread before the capture thread
// starts or after it stopped, or on the capture thread while it runs; Poll
// on the capture thread.
class ButtonWatcher {
 public:
  // False (logged) when the display cannot be reached: no presses then.
  bool Open(const std::string& displayName);
  void Close();
  bool IsOpen() const { return connection_.IsOpen() && !connection_.IsLost(); }

  // Hands the presses made since the last Poll to `effects`, stamped `now`.
  void Poll(PointerEffects* effects, int64_t now);

 private:
  void PollRawEvents(PointerEffects* effects, int64_t now);
  void PollButtonMask(PointerEffects* effects, int64_t now);
  // Where the pointer is; false when the server did not say.
  bool QueryPointer(int* x, int* y, unsigned* mask);

  X11Connection connection_;
  int xinputOpcode_ = -1;  // -1: no XInput 2, the button mask is polled
  unsigned lastMask_ = 0;
};
