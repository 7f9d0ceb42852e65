#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "capture/portal/portalrequest.h"

// What the desktop portal's ScreenCast interface offers.
struct ScreenCastOffer {
  uint32_t version = 0;
  uint32_t sourceTypes = 0;  // ScreenCastSource bits
  uint32_t cursorModes = 0;  // bits 1 hidden, 2 embedded, 4 metadata
};

// What a cast shares (AvailableSourceTypes, SelectSources' types).
enum ScreenCastSource : uint32_t {
  SourceMonitor = 1,
  SourceWindow = 2,
};

enum ScreenCastCursorMode : uint32_t {
  CursorHidden = 1,
  CursorEmbedded = 2,
  CursorMetadata = 4,
};

// What a started cast hands over.
struct ScreenCastGrant {
  uint32_t node = 0;  // the PipeWire node of the monitor's stream
  int width = 0;      // the stream's size when the portal tells it, else 0
  int height = 0;
  int fd = -1;        // the PipeWire remote; the receiver closes it
  std::string restoreToken;  // empty when the portal gave none
};

// One screen-cast session with the desktop portal over a private
// connection to the session bus: CreateSession, SelectSources (one
// monitor or one window, the cursor mode; for a monitor persist mode 2 and
// the restore token where the portal's version has them), Start,
// OpenPipeWireRemote. Each request's
// Response is awaited without an event loop of the caller's. The session
// stays open, and with it the stream, until Close or destruction, or until
// the portal closes it (the user stopped sharing the screen): a thread of
// its own waits for the session's Closed signal.
//
// Threads: one owner thread; Closed on any thread.
class PortalScreenCast {
 public:
  PortalScreenCast() = default;
  ~PortalScreenCast();
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;

  // Connects to the session bus and reads the portal's offer. False (logged
  // at INFO) when there is no bus or no ScreenCast portal on it.
  bool Connect(int timeoutMs);
  const ScreenCastOffer& Offer() const { return offer_; }

  // Runs the conversation. source: SourceMonitor or SourceWindow (asked
  // for as it is; a window is chosen in the portal's dialog every time, so
  // a window cast neither sends nor asks for a restore token);
  // cursorMode: one of the offered modes; restoreToken: empty or a token
  // of an earlier monitor cast. Cancelled when the
  // user dismissed the portal's dialog. A token the portal refuses (it
  // answers SelectSources or Start with a failure) is dropped and the
  // conversation runs once more without it, so that the user is asked
  // instead; TokenRefused then says so.
  PortalResult Open(uint32_t cursorMode, const std::string& restoreToken, ScreenCastGrant* grant,
                    uint32_t source = SourceMonitor);
  // The last Open's restore token was refused.
  bool TokenRefused() const { return tokenRefused_; }
  // The portal closed the open session (the user stopped sharing).
  bool Closed() const { return closed_; }
  // Ends the session (and its stream).
  void Close();

  // How long a request may wait for the user (milliseconds).
  static constexpr int64_t kAnswerTimeoutMs = 300000;

 private:
  bool ReadOffer(int timeoutMs);
  // One conversation; *refused: a request was answered with a failure.
  PortalResult Converse(uint32_t cursorMode, const std::string& restoreToken, ScreenCastGrant* grant,
                        bool* refused);
  PortalResult CreateSession();
  PortalResult SelectSources(uint32_t cursorMode, const std::string& restoreToken, int* response);

  PortalResult StartCast(ScreenCastGrant* grant, int* response);
  bool OpenRemote(ScreenCastGrant* grant);
  // Waits for the open session's Closed signal on watchThread_.
  void WatchSession();
  void StopWatching();
  static void HandleClosed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                           void* data);

  GDBusConnection* connection_ = nullptr;
  ScreenCastOffer offer_;
  std::string session_;                  // the session's object path; empty when none
  uint32_t sourceType_ = SourceMonitor;  // what the open conversation asks for
  bool tokenRefused_ = false;
  std::atomic<bool> closed_{false};
  // The watch: a main context of its own, run by watchThread_.
  GMainContext* watchContext_ = nullptr;
  GMainLoop* watchLoop_ = nullptr;
  unsigned closedSubscription_ = 0;
  std::thread watchThread_;
};

// Whether a portal answers on the session bus with a ScreenCast interface
// that can cast a monitor; *offer receives what it offers.
bool QueryScreenCastOffer(int timeoutMs, ScreenCastOffer* offer);
