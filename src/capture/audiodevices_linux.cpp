// Default sound devices of the PulseAudio server (or PipeWire's pulse
// server). System sound is recorded from the monitor source of the default
// sink; the microphone is the default source unless that is itself a monitor.

#include "capture/audiodevices.h"

#include <glog/logging.h>

#include "capture/pulse/pulseconnection.h"
#include "capture/pulse/pulseinfo.h"

namespace {

// These run on the GUI thread: a missing or stuck server must not hold it.
const int kConnectTimeoutMs = 2000;
const int kQueryTimeoutMs = 1000;

int Finish(bool found, std::string& id, std::string& name) {
  if (!found) {
    LOG(ERROR) << "get_devices failed";
    return -1;
  }
  return id.empty() || name.empty() ? -1 : 0;
}

}  // namespace

int GetDefaultSpeaker(std::string& id, std::string& name) {
  PulseConnection connection;
  PulseServerDefaults defaults;
  PulseDeviceInfo sink;
  const bool found = connection.Connect(kConnectTimeoutMs) &&
                     QueryServerDefaults(connection, &defaults, kQueryTimeoutMs) &&
                     QuerySink(connection, defaults.sink, &sink, kQueryTimeoutMs) &&
                     !sink.monitorSource.empty();
  if (found) {
    id = sink.monitorSource;
    name = sink.description.empty() ? sink.name : sink.description;
  }
  return Finish(found, id, name);
}

int GetDefaultMicrophone(std::string& id, std::string& name) {
  PulseConnection connection;
  PulseServerDefaults defaults;
  PulseDeviceInfo source;
  bool found = connection.Connect(kConnectTimeoutMs) &&
               QueryServerDefaults(connection, &defaults, kQueryTimeoutMs) &&
               QuerySource(connection, defaults.source, &source, kQueryTimeoutMs);
  if (found && source.isMonitor) {
    // The server falls back to a monitor when there is no input device.
    LOG(INFO) << "default source is a monitor, no microphone: " << source.name;
    found = false;
  }
  if (found) {
    id = source.name;
    name = source.description.empty() ? source.name : source.description;
  }
  return Finish(found, id, name);
}
