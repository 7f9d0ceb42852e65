#include "capture/pulse/pulsedefaultwatcher.h"

#include <glog/logging.h>

#include "capture/pulse/pulseconnection.h"

namespace {

const int64_t kRestartIntervalUs = 300000;
const int kQueryTimeoutMs = 1000;

}  // namespace

PulseDefaultWatcher::~PulseDefaultWatcher() {
  if (connection_ != nullptr && connection_->context() != nullptr) {
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  }
}

bool PulseDefaultWatcher::Attach(PulseConnection& connection) {
  connection_ = &connection;
  pa_context* context = connection.context();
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
    static_cast<PulseDefaultWatcher*>(userdata)->serverChanged_ = true;
  }
}

void PulseDefaultWatcher::CheckDefaults(int64_t nowUs) {
  PulseServerDefaults now;
  if (!QueryServerDefaults(*connection_, &now, kQueryTimeoutMs)) return;
  const bool sinkChanged = now.sink != defaults_.sink;
  const bool sourceChanged = now.source != defaults_.source;
  defaults_ = now;
  if (!sinkChanged && !sourceChanged) return;
  LOG(INFO) << "SetDefaultDevice";
  if (isInput_ ? !sourceChanged : !sinkChanged) return;
  LOG(INFO) << "PULSE: Default device changed " << (isInput_ ? "input" : "output");
  if (restarted_ && nowUs - lastRestart_ < kRestartIntervalUs) {
    LOG(INFO) << "reset device duration is shortter than 300";
    pending_ = true;
    dueAt_ = lastRestart_ + kRestartIntervalUs;
    return;
  }
  pending_ = true;
  dueAt_ = nowUs;
}

bool PulseDefaultWatcher::RestartDue(int64_t nowUs) {
  if (connection_ == nullptr) return false;
  if (serverChanged_) {
    serverChanged_ = false;
    CheckDefaults(nowUs);
  }
  if (!pending_ || nowUs < dueAt_) return false;
  pending_ = false;
  restarted_ = true;
  lastRestart_ = nowUs;
  return true;
}

std::string PulseDefaultWatcher::CurrentDevice() {
  if (connection_ == nullptr) return std::string();
  QueryServerDefaults(*connection_, &defaults_, kQueryTimeoutMs);
  PulseDeviceInfo info;
  if (!isInput_) {
    if (!QuerySink(*connection_, defaults_.sink, &info, kQueryTimeoutMs)) return std::string();
    return info.monitorSource;
  }
  if (!QuerySource(*connection_, defaults_.source, &info, kQueryTimeoutMs)) return std::string();
  if (info.isMonitor) {
    LOG(INFO) << "default source is a monitor, no microphone: " << info.name;
    return std::string();
  }
  return info.name;
}
