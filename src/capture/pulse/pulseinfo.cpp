/*
 * Turns PulseAudio's asynchronous introspection requests into plain calls that return a bool. Each
 * query puts a QueryResult on its stack, starts the request with a callback that fills the
 * caller's struct through it, and hands the operation to the connection's Wait. Success needs both
 * halves: Wait must report true and the callback must have seen an entry, because an operation can
 * also complete with an error and no data.
 */
#include "capture/pulse/pulseinfo.h"

#include <pulse/introspect.h>

#include "capture/pulse/pulseconnection.h"

namespace {

// What a query callback fills; found stays false when the server answered
// with an error or without an entry.
template <typename T>
struct QueryResult {
  T* out = nullptr;
  bool found = false;
};

// PulseAudio leaves optional strings null, and building a std::string from a null pointer is
// undefined, so null becomes the empty string.
std::string Text(const char* text) { return text != nullptr ? text : std::string(); }

void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* result = static_cast<QueryResult<PulseServerDefaults>*>(userdata);
  if (info == nullptr) return;
  result->out->sink = Text(info->default_sink_name);
  result->out->source = Text(info->default_source_name);
  result->found = true;
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* result = static_cast<QueryResult<PulseDeviceInfo>*>(userdata);
  // A list callback runs once per entry and then once more with eol set and no entry. That closing
  // call must leave found as the entry set it.
  if (eol != 0 || info == nullptr) return;
  PulseDeviceInfo* out = result->out;
  out->name = Text(info->name);
  out->description = Text(info->description);
  out->monitorSource = Text(info->monitor_source_name);
  out->isMonitor = false;
  out->rate = info->sample_spec.rate;
  out->channels = info->sample_spec.channels;
  result->found = true;
}

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* result = static_cast<QueryResult<PulseDeviceInfo>*>(userdata);
  if (eol != 0 || info == nullptr) return;
  PulseDeviceInfo* out = result->out;
  out->name = Text(info->name);
  out->description = Text(info->description);
  out->monitorSource.clear();
  // PulseAudio gives PA_INVALID_INDEX here for a source that is not the monitor of a sink.
  out->isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
  out->rate = info->sample_spec.rate;
  out->channels = info->sample_spec.channels;
  result->found = true;
}

}  // namespace

bool QueryServerDefaults(PulseConnection& connection, PulseServerDefaults* defaults, int timeoutMs) {
  if (!connection.IsReady()) return false;
  QueryResult<PulseServerDefaults> result{defaults};
  pa_operation* operation = pa_context_get_server_info(connection.context(), OnServerInfo, &result);
  return connection.Wait(operation, timeoutMs) && result.found;
}

bool QuerySink(PulseConnection& connection, const std::string& name, PulseDeviceInfo* info,
               int timeoutMs) {
  // An empty name, which OnServerInfo stores when the server has no default, fails here without a
  // request.
  if (!connection.IsReady() || name.empty()) return false;
  QueryResult<PulseDeviceInfo> result{info};
  pa_operation* operation =
      pa_context_get_sink_info_by_name(connection.context(), name.c_str(), OnSinkInfo, &result);
  return connection.Wait(operation, timeoutMs) && result.found;
}

bool QuerySource(PulseConnection& connection, const std::string& name, PulseDeviceInfo* info,
                 int timeoutMs) {
  if (!connection.IsReady() || name.empty()) return false;
  QueryResult<PulseDeviceInfo> result{info};
  pa_operation* operation =
      pa_context_get_source_info_by_name(connection.context(), name.c_str(), OnSourceInfo, &result);
  return connection.Wait(operation, timeoutMs) && result.found;
}
