// Which screen capture the factory and the monitor list use: the session
// and the portal decide, and an explicit choice overrides both. Runs on the
// X11 test desktop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "capture/capturerfactory.h"
#include "capture/monitors.h"
#include "capture/portal/fakeportal.h"
#include "capture/portal/portalcapturer.h"
#include "capture/screenbackend.h"
#include "capture/x11/x11capturer.h"

namespace {

// Sets or clears an environment variable for the test's length.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

struct SessionCase {
  const char* waylandDisplay;
  const char* sessionType;
  bool portal;  // a ScreenCast portal runs on the session bus
  ScreenBackend choice;
  ScreenBackend expected;
};

class ScreenBackendTest : public testing::Test {
 protected:
  void TearDown() override {
    SetScreenBackend(ScreenBackend::Auto);
    ForgetScreenBackendAnswer();
  }
};

TEST_F(ScreenBackendTest, SessionAndPortalDecide) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "runs on the X11 test desktop";
  PrivateSessionBus bus;
  std::string error;
  if (!bus.Start(&error)) GTEST_SKIP() << "no private session bus: " << error;
  const SessionCase cases[] = {
      {nullptr, nullptr, true, ScreenBackend::Auto, ScreenBackend::X11},
      {nullptr, "x11", true, ScreenBackend::Auto, ScreenBackend::X11},
      {nullptr, "wayland", false, ScreenBackend::Auto, ScreenBackend::X11},
      {"wayland-9", nullptr, false, ScreenBackend::Auto, ScreenBackend::X11},
      {"wayland-9", nullptr, true, ScreenBackend::Auto, ScreenBackend::Portal},
      {nullptr, "wayland", true, ScreenBackend::Auto, ScreenBackend::Portal},
      {"wayland-9", "wayland", true, ScreenBackend::X11, ScreenBackend::X11},
      {nullptr, nullptr, false, ScreenBackend::Portal, ScreenBackend::Portal},
  };
  for (const SessionCase& test : cases) {
    SCOPED_TRACE(std::string("WAYLAND_DISPLAY=") + (test.waylandDisplay ? test.waylandDisplay : "") +
                 " XDG_SESSION_TYPE=" + (test.sessionType ? test.sessionType : "") +
                 (test.portal ? " with" : " without") + " a portal, choice " +
                 std::to_string(static_cast<int>(test.choice)));
    EnvGuard display("WAYLAND_DISPLAY", test.waylandDisplay);
    EnvGuard type("XDG_SESSION_TYPE", test.sessionType);
    if (test.portal) {
      ASSERT_TRUE(bus.StartPortal(QJsonObject{{"version", 4}}, &error)) << error;
    } else {
      bus.StopPortal();
    }
    ForgetScreenBackendAnswer();
    ASSERT_TRUE(SetScreenBackend(test.choice));
    EXPECT_EQ(ResolveScreenBackend(), test.expected);
    std::unique_ptr<WindowCapturerInterface> capturer(CreateScreenCapturer());
    ASSERT_NE(capturer, nullptr);
    if (test.expected == ScreenBackend::X11) {
      EXPECT_NE(dynamic_cast<X11Capturer*>(capturer.get()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<PortalCapturer*>(capturer.get()), nullptr);
    }
  }
}

TEST_F(ScreenBackendTest, X11DesktopKeepsItsMonitorsAndCapturer) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "runs on the X11 test desktop";
  EnvGuard display("WAYLAND_DISPLAY", nullptr);
  EnvGuard type("XDG_SESSION_TYPE", nullptr);
  EXPECT_TRUE(IsWaylandSession() == false);
  EXPECT_EQ(ResolveScreenBackend(), ScreenBackend::X11);
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_NE(monitors[0].deviceName, L"screen cast");
  std::unique_ptr<WindowCapturerInterface> capturer(CreateScreenCapturer());
  EXPECT_NE(dynamic_cast<X11Capturer*>(capturer.get()), nullptr);
}

}  // namespace
