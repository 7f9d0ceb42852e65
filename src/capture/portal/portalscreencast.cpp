#include "capture/portal/portalscreencast.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glog/logging.h>

#include "core/glibptr.h"

namespace {

constexpr uint32_t kPersistUntilRevoked = 2;
// Plain method calls; a busy portal may take seconds (D-Bus's own default is 25 s).
constexpr int kCallTimeoutMs = 25000;

GVariant* OptionsWithToken(GVariantBuilder* builder, const std::string& token) {
  g_variant_builder_add(builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(builder);
}

gboolean QuitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

uint32_t LookupUint(GVariant* dict, const char* key) {
  guint32 value = 0;
  if (dict != nullptr) g_variant_lookup(dict, key, "u", &value);
  return value;
}

}  // namespace

PortalScreenCast::~PortalScreenCast() {
  Close();
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

bool PortalScreenCast::Connect(int timeoutMs) {
  if (connection_ != nullptr) return true;
  GErrorPtr error;
  const GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, InOut(error)));
  if (address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, InOut(error));
  }
  if (connection_ == nullptr) {
    LOG(INFO) << "no session bus for the screen cast portal: " << GErrorText(error);
    return false;
  }
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  return ReadOffer(timeoutMs);
}

bool PortalScreenCast::ReadOffer(int timeoutMs) {
  GErrorPtr error;
  const GVariantPtr reply(
      g_dbus_connection_call_sync(connection_, kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties",
                                  "GetAll", g_variant_new("(s)", kScreenCastInterface), G_VARIANT_TYPE("(a{sv})"),
                                  G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, InOut(error)));
  if (!reply) {
    LOG(INFO) << "no screen cast portal: " << GErrorText(error);
    return false;
  }
  const GVariantPtr properties(g_variant_get_child_value(reply.get(), 0));
  offer_.version = LookupUint(properties.get(), "version");
  offer_.sourceTypes = LookupUint(properties.get(), "AvailableSourceTypes");
  offer_.cursorModes = LookupUint(properties.get(), "AvailableCursorModes");
  LOG(INFO) << "screen cast portal version " << offer_.version << ", sources " << offer_.sourceTypes
            << ", cursor modes " << offer_.cursorModes;
  return offer_.version > 0 && (offer_.sourceTypes & SourceMonitor) != 0;
}

PortalResult PortalScreenCast::Open(uint32_t cursorMode, const std::string& restoreToken, ScreenCastGrant* grant,
                                   uint32_t source) {
  if (connection_ == nullptr) return PortalResult::Failed;
  sourceType_ = source;
  tokenRefused_ = false;
  bool refused = false;
  PortalResult result = Converse(cursorMode, restoreToken, grant, &refused);
  if (refused && !restoreToken.empty()) {
    LOG(INFO) << "the screen cast portal refused the stored restore token, asking without it";
    tokenRefused_ = true;
    *grant = ScreenCastGrant{};
    result = Converse(cursorMode, std::string(), grant, &refused);
  }
  if (result == PortalResult::Ok) WatchSession();
  return result;
}

PortalResult PortalScreenCast::Converse(uint32_t cursorMode, const std::string& restoreToken,
                                        ScreenCastGrant* grant, bool* refused) {
  Close();
  *refused = false;
  int response = -1;
  PortalResult result = CreateSession();
  if (result == PortalResult::Ok) {
    result = SelectSources(cursorMode, restoreToken, &response);
    *refused = response == 2;
  }
  if (result == PortalResult::Ok) {
    result = StartCast(grant, &response);
    *refused = response == 2;
  }
  if (result == PortalResult::Ok && !OpenRemote(grant)) result = PortalResult::Failed;
  if (result != PortalResult::Ok) Close();
  return result;
}

PortalResult PortalScreenCast::CreateSession() {
  const std::string token = NewPortalToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(NewPortalToken().c_str()));
  GVariantPtr results;
  const PortalResult result =
      CallPortalRequest(connection_, "CreateSession", g_variant_new("(@a{sv})", OptionsWithToken(&options, token)),
                        token, kAnswerTimeoutMs, InOut(results));
  if (result != PortalResult::Ok) return result;
  const gchar* handle = nullptr;
  if (g_variant_lookup(results.get(), "session_handle", "&s", &handle) ||
      g_variant_lookup(results.get(), "session_handle", "&o", &handle)) {
    session_ = handle;
  }
  if (session_.empty()) {
    LOG(ERROR) << "screen cast session has no handle";
    return PortalResult::Failed;
  }
  return PortalResult::Ok;
}

PortalResult PortalScreenCast::SelectSources(uint32_t cursorMode, const std::string& restoreToken, int* response) {
  const std::string token = NewPortalToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(sourceType_));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  if (offer_.version >= 2 && (offer_.cursorModes & cursorMode) != 0) {
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursorMode));
  }
  if (offer_.version >= 4 && sourceType_ == SourceMonitor) {
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    if (!restoreToken.empty()) {
      LOG(INFO) << "screen cast asks with the stored restore token";
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restoreToken.c_str()));
    }
  }
  GVariantPtr results;
  return CallPortalRequest(connection_, "SelectSources",
                           g_variant_new("(o@a{sv})", session_.c_str(), OptionsWithToken(&options, token)), token,
                           kAnswerTimeoutMs, InOut(results), response);
}

PortalResult PortalScreenCast::StartCast(ScreenCastGrant* grant, int* response) {
  const std::string token = NewPortalToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariantPtr results;
  const PortalResult result = CallPortalRequest(
      connection_, "Start", g_variant_new("(os@a{sv})", session_.c_str(), "", OptionsWithToken(&options, token)), token,
      kAnswerTimeoutMs, InOut(results), response);
  if (result != PortalResult::Ok) return result;
  const GVariantPtr streams(g_variant_lookup_value(results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
  const bool found = streams && g_variant_n_children(streams.get()) > 0;
  if (found) {
    GVariantPtr properties;
    g_variant_get_child(streams.get(), 0, "(u@a{sv})", &grant->node, static_cast<GVariant**>(InOut(properties)));
    g_variant_lookup(properties.get(), "size", "(ii)", &grant->width, &grant->height);
  }
  const gchar* restore = nullptr;
  if (g_variant_lookup(results.get(), "restore_token", "&s", &restore)) grant->restoreToken = restore;
  if (!found) {
    LOG(ERROR) << "screen cast started without a stream";
    return PortalResult::Failed;
  }
  LOG(INFO) << "screen cast started, node " << grant->node << " " << grant->width << "x" << grant->height
            << (grant->restoreToken.empty() ? "" : ", with a restore token");
  return PortalResult::Ok;
}

bool PortalScreenCast::OpenRemote(ScreenCastGrant* grant) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GObjectPtr<GUnixFDList> fds;
  GErrorPtr error;
  const GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, kPortalBusName, kPortalObjectPath, kScreenCastInterface, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session_.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, InOut(fds), nullptr, InOut(error)));
  if (reply && fds) {
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    grant->fd = g_unix_fd_list_get(fds.get(), index, InOut(error));
  }
  if (grant->fd < 0) {
    LOG(ERROR) << "screen cast OpenPipeWireRemote failed: " << GErrorText(error, "no descriptor");
    return false;
  }
  return true;
}

void PortalScreenCast::WatchSession() {
  StopWatching();
  closed_ = false;
  watchContext_ = g_main_context_new();
  // The signal comes to the context that is the thread's default when
  // subscribing.
  g_main_context_push_thread_default(watchContext_);
  closedSubscription_ = g_dbus_connection_signal_subscribe(
      connection_, nullptr, "org.freedesktop.portal.Session", "Closed", session_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &PortalScreenCast::HandleClosed, this, nullptr);
  g_main_context_pop_thread_default(watchContext_);
  watchLoop_ = g_main_loop_new(watchContext_, FALSE);
  watchThread_ = std::thread([this] {
    g_main_context_push_thread_default(watchContext_);
    g_main_loop_run(watchLoop_);
    g_main_context_pop_thread_default(watchContext_);
  });
}

void PortalScreenCast::StopWatching() {
  if (watchLoop_ == nullptr) return;
  // Through the loop itself: a quit before it runs would be lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(quit, QuitLoop, watchLoop_, nullptr);
  g_source_attach(quit, watchContext_);
  g_source_unref(quit);
  if (watchThread_.joinable()) watchThread_.join();
  g_dbus_connection_signal_unsubscribe(connection_, closedSubscription_);
  closedSubscription_ = 0;
  g_main_loop_unref(watchLoop_);
  watchLoop_ = nullptr;
  g_main_context_unref(watchContext_);
  watchContext_ = nullptr;
}

void PortalScreenCast::HandleClosed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                                    void* data) {
  auto* self = static_cast<PortalScreenCast*>(data);
  if (self->closed_.exchange(true)) return;
  LOG(INFO) << "the screen cast portal closed the session (sharing stopped)";
}

void PortalScreenCast::Close() {
  StopWatching();
  if (session_.empty() || connection_ == nullptr) return;
  const GVariantPtr reply(g_dbus_connection_call_sync(connection_, kPortalBusName, session_.c_str(),
                                                      "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
  LOG(INFO) << "screen cast session closed";
  session_.clear();
}

bool QueryScreenCastOffer(int timeoutMs, ScreenCastOffer* offer) {
  PortalScreenCast cast;
  const bool ok = cast.Connect(timeoutMs);
  *offer = cast.Offer();
  return ok;
}
