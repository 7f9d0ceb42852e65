#pragma once

#include <mutex>

// Held while the program's own display code (the capture library's
// connections: monitor list, grabs, a recording's start and stop) runs, so
// that two threads never run it at once: run side by side it has corrupted
// memory. The background threads hold it for their display work; the GUI
// thread only around its short monitor queries, waiting at most for one
// preview grab.
inline std::mutex& DisplayWorkLock() {
  static std::mutex lock;
  return lock;
}
