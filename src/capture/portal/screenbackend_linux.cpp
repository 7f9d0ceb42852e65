#include <glog/logging.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capture/portal/portalscreencast.h"
#include "capture/screenbackend.h"

namespace {

constexpr int kQueryTimeoutMs = 2000;

std::atomic<ScreenBackend> chosen{ScreenBackend::Auto};
std::mutex answerLock;
int answer = -1;  // under answerLock: -1 not asked, else the ScreenBackend found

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
    ScreenCastOffer offer;
    const bool portal = QueryScreenCastOffer(kQueryTimeoutMs, &offer);
    answer = static_cast<int>(portal ? ScreenBackend::Portal : ScreenBackend::X11);
    LOG(INFO) << "wayland session, screen capture through "
              << (portal ? "the desktop portal" : "X11 (the portal offers no screen cast)");
  }
  return static_cast<ScreenBackend>(answer);
}

void ForgetScreenBackendAnswer() {
  std::lock_guard<std::mutex> lock(answerLock);
  answer = -1;
}
