/*
 * Turns server events into restart decisions for a capturer. An event only raises a flag;
 * RestartDue, called between main-loop turns, then queries the defaults until the followed one
 * differs, and holds the restart back if the last was too recent. When it returns true the caller
 * asks CurrentDevice for the source to open.
 */
#include "capture/pulse/pulsedefaultwatcher.h"

#include <glog/logging.h>

#include "capture/pulse/pulseconnection.h"

namespace {

const int64_t kRestartIntervalUs = 300000;
// After a server event the defaults are read again this often, for this
// long, until the change shows.
const int64_t kRecheckIntervalUs = 100000;
const int64_t kRecheckWindowUs = 1000000;
const int kQueryTimeoutMs = 1000;

}  // namespace

PulseDefaultWatcher::~PulseDefaultWatcher() {
  // The callback holds a pointer to this object, so it is removed unless the context is already
  // gone.
  if (connection_ != nullptr && connection_->context() != nullptr) {
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  }
}

bool PulseDefaultWatcher::Attach(PulseConnection& connection) {
  connection_ = &connection;
  pa_context* context = connection.context();
  // Set before subscribing, so that an event arriving while Wait turns the loop is not missed.
  pa_context_set_subscribe_callback(context, OnEvent, this);
  pa_operation* operation = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
  if (!connection.Wait(operation, kQueryTimeoutMs)) {
    LOG(ERROR) << "PULSE: subscribe failed,error is " << connection.LastError();
    return false;
  }
  return QueryServerDefaults(connection, &defaults_, kQueryTimeoutMs);
}

void PulseDefaultWatcher::OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t,
                                  void* userdata) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
    // Runs inside the loop's dispatch, where a query could not turn the same loop for its reply;
    // RestartDue does that later.
    static_cast<PulseDefaultWatcher*>(userdata)->serverChanged_ = true;
  }
}

bool PulseDefaultWatcher::CheckDefaults(int64_t nowUs) {
  PulseServerDefaults now;
  // A failed query leaves defaults_ alone, so the next check can still see the change.
  if (!QueryServerDefaults(*connection_, &now, kQueryTimeoutMs)) return false;
  const bool sinkChanged = now.sink != defaults_.sink;
  const bool sourceChanged = now.source != defaults_.source;
  defaults_ = now;
  if (!sinkChanged && !sourceChanged) return false;
  LOG(INFO) << "SetDefaultDevice";
  // A change of the other direction's default is stored but does not end the follow-up.
  if (isInput_ ? !sourceChanged : !sinkChanged) return false;
  LOG(INFO) << "PULSE: Default device changed " << (isInput_ ? "input" : "output");
  if (restarted_ && nowUs - lastRestart_ < kRestartIntervalUs) {
    LOG(INFO) << "reset device duration is shortter than 300";
    pending_ = true;
    // With a restart at 5000000 and changes at 5100000 and 5200000, both set dueAt_ to 5300000 and
    // one restart covers them.
    dueAt_ = lastRestart_ + kRestartIntervalUs;
    return true;
  }
  pending_ = true;
  dueAt_ = nowUs;
  return true;
}

bool PulseDefaultWatcher::RestartDue(int64_t nowUs) {
  if (connection_ == nullptr) return false;
  // A server may announce a change before it reports the new default, and
  // a query may fail: one event is followed up for a while.
  if (serverChanged_) {
    serverChanged_ = false;
    recheckUntil_ = nowUs + kRecheckWindowUs;
    nextCheck_ = nowUs;
  }
  if (recheckUntil_ != 0 && nowUs >= nextCheck_) {
    // The check runs before the deadline is tested, so an event at 10000000 still gets a last look
    // at or after 11000000.
    if (CheckDefaults(nowUs) || nowUs >= recheckUntil_) {
      recheckUntil_ = 0;
    } else {
      nextCheck_ = nowUs + kRecheckIntervalUs;
    }
  }
  // Tested after the check above, so a change found outside the interval is reported in this same
  // call.
  if (!pending_ || nowUs < dueAt_) return false;
  pending_ = false;
  restarted_ = true;
  lastRestart_ = nowUs;
  return true;
}

std::string PulseDefaultWatcher::CurrentDevice() {
  if (connection_ == nullptr) return std::string();
  // Also makes the names just read the baseline, so a later check does not report the same change
  // again.
  QueryServerDefaults(*connection_, &defaults_, kQueryTimeoutMs);
  PulseDeviceInfo info;
  if (!isInput_) {
    if (!QuerySink(*connection_, defaults_.sink, &info, kQueryTimeoutMs)) return std::string();
    return info.monitorSource;
  }
  if (!QuerySource(*connection_, defaults_.source, &info, kQueryTimeoutMs)) return std::string();
  // Recording a monitor here would put system sound in the microphone's place.
  if (info.isMonitor) {
    LOG(INFO) << "default source is a monitor, no microphone: " << info.name;
    return std::string();
  }
  return info.name;
}
