#pragma once

// Follows the server's default sink (system sound) or default source
// (microphone) and says when a capturer should move to the new default.
// Changes come from a subscription to server events; the default names are
// compared with the last ones seen, again every 100 ms for a second after
// an event until the change shows. Restarts are at least 300 ms apart: a
// change inside that window is remembered and acted on when it ends, so the
// capturer always ends up on the latest default.
//
// Threads: the thread that runs the connection's main loop.

#include <pulse/context.h>
#include <pulse/subscribe.h>

#include <cstdint>
#include <string>

#include "capture/pulse/pulseinfo.h"

class PulseConnection;

class PulseDefaultWatcher {
 public:
  explicit PulseDefaultWatcher(bool isInput) : isInput_(isInput) {}
  ~PulseDefaultWatcher();
  PulseDefaultWatcher(const PulseDefaultWatcher&) = delete;
  PulseDefaultWatcher& operator=(const PulseDefaultWatcher&) = delete;

  // Subscribes to server changes on a ready connection and reads the
  // current defaults. The connection must outlive the watcher.
  bool Attach(PulseConnection& connection);
  // Call after each main-loop iteration; true when a restart is due now
  // (the caller restarts at once).
  bool RestartDue(int64_t nowUs);
  // The source to capture now: the monitor of the default sink, or the
  // default source unless it is a monitor. Empty when there is none.
  std::string CurrentDevice();

 private:
  static void OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                      void* userdata);
  // Reads the defaults; true when the one followed changed.
  bool CheckDefaults(int64_t nowUs);

  const bool isInput_;
  PulseConnection* connection_ = nullptr;
  PulseServerDefaults defaults_;
  bool serverChanged_ = false;
  int64_t recheckUntil_ = 0;  // 0: no event being followed up
  int64_t nextCheck_ = 0;
  bool pending_ = false;
  int64_t dueAt_ = 0;
  int64_t lastRestart_ = 0;
  bool restarted_ = false;
};
