#include "capture/monitors.h"

#include "capture/portal/portalmonitors.h"
#include "capture/screenbackend.h"
#include "capture/x11/x11connection.h"
#include "capture/x11/x11screen.h"
#include "core/utils.h"

std::vector<MonitorInfo> EnumMonitors() {
  if (ResolveScreenBackend() == ScreenBackend::Portal) return EnumPortalMonitors();
  std::vector<MonitorInfo> monitors;
  X11Connection connection;
  if (!connection.Open("")) return monitors;
  const std::vector<X11Monitor> found = QueryMonitors(connection.GetDisplay());
  for (size_t i = 0; i < found.size(); ++i) {
    MonitorInfo info;
    info.handle.index = static_cast<int>(i);
    info.rect = ToScreenRect(found[i]);
    info.deviceName = AnsiToWide(found[i].name);
    info.primary = found[i].primary;
    monitors.push_back(info);
  }
  return monitors;
}
