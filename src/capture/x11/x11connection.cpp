#include "capture/x11/x11connection.h"

#include <glog/logging.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Connections opened through X11Connection, for the process-wide handlers.
struct Registry {
  std::mutex lock;
  std::vector<X11Connection*> connections;
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIoErrorHandler = nullptr;

}  // namespace

X11Connection::~X11Connection() { Close(); }

void X11Connection::InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    previousErrorHandler = XSetErrorHandler(&X11Connection::OnError);
    previousIoErrorHandler = XSetIOErrorHandler(&X11Connection::OnIoError);
  });
}

bool X11Connection::Open(const std::string& displayName) {
  Close();
  InstallHandlers();
  display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display_ == nullptr) {
    LOG(ERROR) << "open X display failed:" << (displayName.empty() ? XDisplayName(nullptr) : displayName);
    return false;
  }
  lost_ = false;
  firstError_ = 0;
  name_ = DisplayString(display_);
  XSetIOErrorExitHandler(display_, &X11Connection::OnIoErrorExit, this);
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.lock);
  registry.connections.push_back(this);
  return true;
}

void X11Connection::Close() {
  if (display_ == nullptr) return;
  // Still registered while closing: closing a lost connection may report
  // the loss once more.
  XCloseDisplay(display_);
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    auto& connections = registry.connections;
    connections.erase(std::remove(connections.begin(), connections.end(), this), connections.end());
  }
  display_ = nullptr;
  lost_ = false;
}

Window X11Connection::GetRoot() const { return display_ != nullptr ? DefaultRootWindow(display_) : None; }

int X11Connection::TakeError() { return firstError_.exchange(0); }

int X11Connection::SyncAndTakeError() {
  if (display_ != nullptr) XSync(display_, False);
  return TakeError();
}

int X11Connection::OnError(Display* errorDisplay, XErrorEvent* event) {
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    for (X11Connection* connection : registry.connections) {
      if (connection->display_ != errorDisplay) continue;
      int none = 0;
      connection->firstError_.compare_exchange_strong(none, event->error_code);
      return 0;
    }
  }
  return previousErrorHandler != nullptr ? previousErrorHandler(errorDisplay, event) : 0;
}

int X11Connection::OnIoError(Display* errorDisplay) {
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    for (X11Connection* connection : registry.connections) {
      if (connection->display_ != errorDisplay) continue;
      if (!connection->lost_.exchange(true)) LOG(ERROR) << "X connection lost:" << connection->name_;
      return 0;
    }
  }
  // Not ours: whatever the program had before (Xlib's default exits).
  return previousIoErrorHandler != nullptr ? previousIoErrorHandler(errorDisplay) : 0;
}

void X11Connection::OnIoErrorExit(Display*, void* self) {
  // Returning keeps the process alive; the display is dead from now on.
  static_cast<X11Connection*>(self)->lost_ = true;
}
