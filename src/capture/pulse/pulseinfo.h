#pragma once

// Blocking queries of the sound server's devices over a ready
// PulseConnection. Each waits at most timeoutMs; false when the server does
// not answer or the device does not exist.

#include <cstdint>
#include <string>

class PulseConnection;

struct PulseServerDefaults {
  std::string sink;    // default sink name
  std::string source;  // default source name
};

struct PulseDeviceInfo {
  std::string name;
  std::string description;
  std::string monitorSource;  // sinks: the name of their monitor source
  bool isMonitor = false;     // sources: the monitor of a sink
  uint32_t rate = 0;
  int channels = 0;
};

bool QueryServerDefaults(PulseConnection& connection, PulseServerDefaults* defaults, int timeoutMs);
bool QuerySink(PulseConnection& connection, const std::string& name, PulseDeviceInfo* info,
               int timeoutMs);
bool QuerySource(PulseConnection& connection, const std::string& name, PulseDeviceInfo* info,
                 int timeoutMs);
