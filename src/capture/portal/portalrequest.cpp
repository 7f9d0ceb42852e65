#include "capture/portal/portalrequest.h"

#include <gio/gio.h>
#include <glog/logging.h>

#include <atomic>

#include "core/glibptr.h"

const char kPortalBusName[] = "org.freedesktop.portal.Desktop";
const char kPortalObjectPath[] = "/org/freedesktop/portal/desktop";
const char kScreenCastInterface[] = "org.freedesktop.portal.ScreenCast";

namespace {

// Plain method calls; a busy portal may take seconds (D-Bus's own default is 25 s).
constexpr int kCallTimeoutMs = 25000;

struct ResponseWait {
  bool done = false;
  guint32 response = 2;
  GVariantPtr results;
};

void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
  auto* wait = static_cast<ResponseWait*>(data);
  if (wait->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_variant_get(parameters, "(u@a{sv})", &wait->response, static_cast<GVariant**>(InOut(wait->results)));
  wait->done = true;
}

// The path the portal gives the request: the caller's unique name without
// its colon, dots as underscores, and the token.
std::string RequestPath(GDBusConnection* connection, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(connection);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalObjectPath) + "/request/" + sender + "/" + token;
}

gboolean WakeUp(gpointer) { return G_SOURCE_REMOVE; }

// Runs the context until the response came or the deadline passed.
void WaitForResponse(GMainContext* context, const ResponseWait& wait, int64_t timeoutMs) {
  const gint64 deadline = g_get_monotonic_time() + timeoutMs * 1000;
  while (!wait.done && g_get_monotonic_time() < deadline) {
    GSource* tick = g_timeout_source_new(100);
    g_source_set_callback(tick, WakeUp, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
}

// The Request path the call returned; empty (logged) on failure.
std::string CallMethod(GDBusConnection* connection, const char* method, GVariant* parameters) {
  GErrorPtr error;
  const GVariantPtr reply(g_dbus_connection_call_sync(connection, kPortalBusName, kPortalObjectPath,
                                                      kScreenCastInterface, method, parameters, G_VARIANT_TYPE("(o)"),
                                                      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, InOut(error)));
  if (!reply) {
    LOG(ERROR) << "screen cast " << method << " failed: " << GErrorText(error, "no reply");
    return std::string();
  }
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return path;
}

}  // namespace

std::string NewPortalToken() {
  static std::atomic<unsigned> counter{0};
  return "quillon" + std::to_string(g_random_int() % 100000) + "_" + std::to_string(++counter);
}

PortalResult CallPortalRequest(GDBusConnection* connection, const char* method, GVariant* parameters,
                               const std::string& token, int64_t timeoutMs, GVariant** results, int* response) {
  if (response != nullptr) *response = -1;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  ResponseWait wait;
  // Subscribed before the call: the answer may come before the call returns.
  const std::string expected = RequestPath(connection, token);
  guint subscription = g_dbus_connection_signal_subscribe(connection, nullptr, "org.freedesktop.portal.Request",
                                                          "Response", expected.c_str(), nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, &wait, nullptr);
  const std::string handle = CallMethod(connection, method, parameters);
  if (!handle.empty() && handle != expected) {
    // A portal older than handle tokens names the request itself.
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    subscription = g_dbus_connection_signal_subscribe(connection, nullptr, "org.freedesktop.portal.Request",
                                                      "Response", handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      OnResponse, &wait, nullptr);
  }
  if (!handle.empty()) WaitForResponse(context, wait, timeoutMs);
  g_dbus_connection_signal_unsubscribe(connection, subscription);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (handle.empty()) return PortalResult::Failed;
  if (!wait.done) {
    LOG(ERROR) << "screen cast " << method << " got no answer in " << timeoutMs << " ms";
    return PortalResult::Failed;
  }
  LOG(INFO) << "screen cast " << method << " answered " << wait.response;
  if (response != nullptr) *response = static_cast<int>(wait.response);
  if (wait.response != 0) return wait.response == 1 ? PortalResult::Cancelled : PortalResult::Failed;
  *results = wait.results.release();
  return PortalResult::Ok;
}
