#include "capture/threadpriority.h"

#include <gio/gio.h>
#include <glog/logging.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/glibptr.h"

namespace {

// A thread's niceness is its own on Linux: setpriority on a thread id
// changes that thread only.
pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The desktop's RealtimeKit raises threads of programs that may not do it
// themselves (PipeWire and PulseAudio ask it for theirs). The request is
// sent without waiting for the answer: the capture thread must not wait on
// a service before its first frame.
bool AskRealtimeKit(pid_t thread) {
  GErrorPtr error;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, InOut(error)));
  if (!bus) {
    LOG(INFO) << "capture thread keeps its priority: no system bus (" << GErrorText(error, "unknown") << ")";
    return false;
  }
  g_dbus_connection_call(bus.get(), "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                         "org.freedesktop.RealtimeKit1", "MakeThreadHighPriority",
                         g_variant_new("(ti)", static_cast<guint64>(thread), kCaptureThreadNice), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr, nullptr);
  LOG(INFO) << "capture thread priority asked of RealtimeKit";
  return true;
}

}  // namespace

bool RaiseCaptureThreadPriority() {
  const pid_t thread = CurrentThreadId();
  if (getpriority(PRIO_PROCESS, static_cast<id_t>(thread)) <= kCaptureThreadNice) return true;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kCaptureThreadNice) == 0) return true;
  const int error = errno;
  LOG(INFO) << "capture thread cannot raise its own priority (" << strerror(error) << ")";
  return AskRealtimeKit(thread);
}
