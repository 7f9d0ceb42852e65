#include <glog/logging.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capture/portal/portalscreencast.h"
#include "capture/portal/portalsources.h"
#include "capture/screenbackend.h"

namespace {

constexpr int kQueryTimeoutMs = 2000;

std::atomic<ScreenBackend> chosen{ScreenBackend::Auto};
std::mutex answerLock;
int answer = -1;  // under answerLock: -1 not asked, else the ScreenBackend found
int64_t sources = -1;  // under answerLock: -1 not asked, else the offered source types

// Asks the portal; answerLock held.
bool ReadOffer() {
  ScreenCastOffer offer;
  const bool portal = QueryScreenCastOffer(kQueryTimeoutMs, &offer);
  sources = offer.sourceTypes;
  return portal;
}

}  // namespace

bool SetScreenBackend(ScreenBackend backend) {
  chosen = backend;
  return true;
}

ScreenBackend GetScreenBackend() { return chosen; }

bool IsWaylandSession() {
  const char* display = getenv("WAYLAND_DISPLAY");
  const char* type = getenv("XDG_SESSION_TYPE");
  return (display != nullptr && display[0] != '\0') || (type != nullptr && strcmp(type, "wayland") == 0);
}

ScreenBackend ResolveScreenBackend() {
  const ScreenBackend backend = chosen;
  if (backend != ScreenBackend::Auto) return backend;
  if (!IsWaylandSession()) return ScreenBackend::X11;
  std::lock_guard<std::mutex> lock(answerLock);
  if (answer < 0) {
    const bool portal = ReadOffer();
    answer = static_cast<int>(portal ? ScreenBackend::Portal : ScreenBackend::X11);
    LOG(INFO) << "wayland session, screen capture through "
              << (portal ? "the desktop portal" : "X11 (the portal offers no screen cast)");
  }
  return static_cast<ScreenBackend>(answer);
}

void ForgetScreenBackendAnswer() {
  std::lock_guard<std::mutex> lock(answerLock);
  answer = -1;
  sources = -1;
}

uint32_t PortalSourceTypes() {
  std::lock_guard<std::mutex> lock(answerLock);
  if (sources < 0) ReadOffer();
  return static_cast<uint32_t>(sources);
}

bool PortalOffersWindows() {
  return ResolveScreenBackend() == ScreenBackend::Portal && (PortalSourceTypes() & SourceWindow) != 0;
}
