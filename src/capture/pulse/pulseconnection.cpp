/*
 * Drives a PulseAudio context on a main loop that the calling thread turns itself. State changes
 * and replies arrive only while Iterate runs, so Connect and Wait turn the loop against a deadline
 * and look at the state between turns. The loop lives as long as the object, while each
 * BeginConnect replaces the context, so a context pointer must not be kept across Disconnect.
 */
#include "capture/pulse/pulseconnection.h"

#include <glog/logging.h>
#include <pulse/error.h>

extern "C" {
#include <libavutil/time.h>
}

namespace {

const char kClientName[] = "Quillon";

}  // namespace

PulseConnection::PulseConnection() : mainloop_(pa_mainloop_new()) {}

PulseConnection::~PulseConnection() {
  // The context was made on this loop's API, so it has to go before the loop is freed.
  Disconnect();
  if (mainloop_ != nullptr) pa_mainloop_free(mainloop_);
}

bool PulseConnection::BeginConnect() {
  Disconnect();
  if (mainloop_ == nullptr) {
    LOG(ERROR) << "PULSE: pa_mainloop_new failed";
    return false;
  }
  context_ = pa_context_new(pa_mainloop_get_api(mainloop_), kClientName);
  if (context_ == nullptr) {
    LOG(ERROR) << "PULSE: pa_context_new failed";
    return false;
  }
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    LOG(ERROR) << "PULSE: connect failed,error is " << LastError();
    Disconnect();
    return false;
  }
  return true;
}

bool PulseConnection::Connect(int timeoutMs) {
  if (!BeginConnect()) return false;
  const int64_t deadline = av_gettime_relative() + int64_t{timeoutMs} * 1000;
  while (!IsReady()) {
    const int64_t left = deadline - av_gettime_relative();
    if (IsFailed() || left <= 0) {
      // Logged before Disconnect, because LastError reads the error from the context.
      LOG(ERROR) << "PULSE: no connection to the sound server,error is "
                 << (IsFailed() ? LastError() : "timed out");
      Disconnect();
      return false;
    }
    if (!Iterate(left)) {
      Disconnect();
      return false;
    }
  }
  return true;
}

void PulseConnection::Disconnect() {
  if (context_ == nullptr) return;
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

bool PulseConnection::IsReady() const {
  return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::IsFailed() const {
  // A context still connecting is neither ready nor failed; a dropped one counts as failed, which
  // ends Wait at once.
  return context_ == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

bool PulseConnection::Iterate(int64_t timeoutUs) {
  if (mainloop_ == nullptr) return false;
  // A negative timeout would make the poll block without limit, and the cap of 1000 s keeps the
  // cast to int from overflowing.
  if (timeoutUs < 0) timeoutUs = 0;
  if (timeoutUs > 1000000000) timeoutUs = 1000000000;
  if (pa_mainloop_prepare(mainloop_, static_cast<int>(timeoutUs)) < 0 ||
      pa_mainloop_poll(mainloop_) < 0 || pa_mainloop_dispatch(mainloop_) < 0) {
    LOG(ERROR) << "PULSE: main loop failed";
    return false;
  }
  return true;
}

bool PulseConnection::Wait(pa_operation* operation, int timeoutMs) {
  if (operation == nullptr) return false;
  const int64_t deadline = av_gettime_relative() + int64_t{timeoutMs} * 1000;
  bool done = true;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    const int64_t left = deadline - av_gettime_relative();
    if (left <= 0 || IsFailed() || !Iterate(left)) {
      // Once cancelled, the operation's callback no longer runs, so it cannot write to userdata
      // the caller has given up.
      pa_operation_cancel(operation);
      done = false;
      break;
    }
  }
  // An operation also leaves the running state when its context disconnects; that ends as
  // cancelled, not done.
  done = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

void PulseConnection::Wakeup() {
  // Touches only mainloop_, which stays the same from constructor to destructor, so another thread
  // may call this during a reconnect.
  if (mainloop_ != nullptr) pa_mainloop_wakeup(mainloop_);
}

const char* PulseConnection::LastError() const {
  return context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "no context";
}
