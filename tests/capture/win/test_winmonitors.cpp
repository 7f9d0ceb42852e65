// Monitors and the display-mode size under Wine: the test desktop's X
// screen is one 1920 x 1080 monitor.

#include <gtest/gtest.h>

#include <windows.h>

#include "capture/displaymode.h"
#include "capture/monitors.h"
#include "capture/win/winmonitor.h"

namespace {

TEST(WinMonitorsTest, TheXScreenIsTheOnePrimaryMonitor) {
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  const MonitorInfo& monitor = monitors[0];
  EXPECT_EQ(monitor.handle.index, 0);
  EXPECT_EQ(monitor.rect.left, 0);
  EXPECT_EQ(monitor.rect.top, 0);
  EXPECT_EQ(monitor.rect.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(monitor.rect.bottom, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(RectWidth(monitor.rect), 1920);
  EXPECT_EQ(RectHeight(monitor.rect), 1080);
  EXPECT_TRUE(monitor.primary);
  EXPECT_EQ(monitor.deviceName.rfind(L"\\\\.\\DISPLAY", 0), 0u) << "device name like \\\\.\\DISPLAY1";
}

TEST(WinMonitorsTest, HandlesMapToTheSameMonitors) {
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  const std::vector<HMONITOR> handles = ListMonitorHandles();
  ASSERT_EQ(handles.size(), monitors.size());
  for (const MonitorInfo& monitor : monitors) {
    HMONITOR handle = ToHmonitor(monitor.handle);
    ASSERT_NE(handle, nullptr);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(handle, &info));
    EXPECT_EQ(info.rcMonitor.left, monitor.rect.left);
    EXPECT_EQ(info.rcMonitor.right, monitor.rect.right);
    EXPECT_EQ((info.dwFlags & MONITORINFOF_PRIMARY) != 0, monitor.primary);
  }
  // The null handle is the primary monitor; an index past the list is none.
  HMONITOR primary = ToHmonitor(MonitorHandle{});
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoW(primary, &info));
  EXPECT_NE(info.dwFlags & MONITORINFOF_PRIMARY, 0u);
  MonitorHandle past;
  past.index = static_cast<int>(monitors.size());
  EXPECT_EQ(ToHmonitor(past), nullptr);
}

TEST(WinMonitorsTest, VirtualScreenSpansTheMonitors) {
  const ScreenRect screen = VirtualScreenRect();
  for (const MonitorInfo& monitor : EnumMonitors()) {
    EXPECT_LE(screen.left, monitor.rect.left);
    EXPECT_LE(screen.top, monitor.rect.top);
    EXPECT_GE(screen.right, monitor.rect.right);
    EXPECT_GE(screen.bottom, monitor.rect.bottom);
  }
}

TEST(WinMonitorsTest, DisplayModeIsThePrimaryScreenSize) {
  const ScreenRect& mode = DisplayModeRect();
  EXPECT_EQ(mode.left, 0);
  EXPECT_EQ(mode.top, 0);
  EXPECT_EQ(mode.right, 1920);
  EXPECT_EQ(mode.bottom, 1080);
  EXPECT_EQ(&DisplayModeRect(), &mode) << "read once";
}

}  // namespace
