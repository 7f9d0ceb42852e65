#pragma once

#include <mutex>

// Held by the application's background threads while they set up, tear
// down or grab from connections to the display (a recording's start and
// stop, the desktop preview), so that such work never overlaps: the
// display libraries keep process-wide state that these paths do not
// expect to share. Never taken on the GUI thread.
inline std::mutex& DisplayWorkLock() {
  static std::mutex lock;
  return lock;
}
