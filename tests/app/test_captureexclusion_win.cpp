// Keeping a window out of screen captures on Windows (run under Wine): the
// affinity call is made only where the running build is 19041 (Windows 10
// 2004) or later, with WDA_EXCLUDEFROMCAPTURE on the window's own handle,
// and the window counts as kept out only when that call succeeds. The build
// number is made up by the test; the call is the system's (Wine's), or a
// recorder of its arguments where the test needs a given answer.

#include <windows.h>

#include <gtest/gtest.h>

#include <QRasterWindow>
#include <cstdio>
#include <string>
#include <vector>

#include "app/captureexclusion.h"
#include "support/logcapture.h"

namespace {

constexpr unsigned long kExcludeFromCapture = 0x00000011;  // WDA_EXCLUDEFROMCAPTURE

struct Call {
  WId window;
  unsigned long affinity;
};

class CaptureExclusionTest : public testing::Test {
 protected:
  void SetUp() override {
    window_.resize(120, 30);
    window_.create();
  }
  void TearDown() override { SetCaptureExclusionSystemForTesting({}); }

  QRasterWindow window_;
};

TEST_F(CaptureExclusionTest, TheRunningBuildIsReadFromTheSystem) {
  const unsigned long build = SystemBuildNumber();
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  printf("[ figures ] the system reports build %lu\n", build);
  EXPECT_GT(build, 0u);
  // The same figure as ntdll's own answer, whatever a manifest says.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtl = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  ASSERT_NE(rtl, nullptr);
  ASSERT_EQ(rtl(&info), 0);
  EXPECT_EQ(build, info.dwBuildNumber);
  // With the system's own build: asked for only where it is 19041 or later.
  LogCapture log;
  const bool excluded = ExcludeFromCapture(window_.winId());
  if (build < kFirstBuildExcludingFromCapture) {
    EXPECT_FALSE(excluded);
    EXPECT_TRUE(log.Contains("windows build " + std::to_string(build) + " cannot keep a window out of the capture"));
    EXPECT_FALSE(log.Contains("window kept out of the capture"));
  } else {
    EXPECT_TRUE(log.Contains("window kept out of the capture (build " + std::to_string(build) + "): "));
  }
}

// Builds below 19041 are never asked; from 19041 on the window is kept out
// exactly when the call succeeds.
TEST_F(CaptureExclusionTest, TheAffinityIsAskedForFromBuild19041AndCountsWhenItSucceeds) {
  const struct {
    const char* name;
    unsigned long build;
    bool answer;  // what the call answers
    bool called;
    bool excluded;
  } cases[] = {
      {"Windows 7", 7601, true, false, false},
      {"Windows 10 1909", 18363, true, false, false},
      {"Windows 10 2004", 19041, true, true, true},
      {"Windows 11", 22631, true, true, true},
      {"Windows 10 2004, the call refused", 19041, false, true, false},
  };
  for (const auto& c : cases) {
    std::vector<Call> calls;
    SetCaptureExclusionSystemForTesting(
        {[&] { return c.build; }, [&](WId window, unsigned long affinity) {
           calls.push_back({window, affinity});
           return c.answer;
         }});
    EXPECT_EQ(ExcludeFromCapture(window_.winId()), c.excluded) << c.name;
    ASSERT_EQ(calls.size(), c.called ? 1u : 0u) << c.name;
    if (c.called) {
      EXPECT_EQ(calls[0].window, window_.winId()) << c.name;
      EXPECT_EQ(calls[0].affinity, kExcludeFromCapture) << c.name;
    }
  }
}

// With the system's own SetWindowDisplayAffinity: made on a build that has
// it, with its answer taken as it is (Wine's is a stub that refuses, so
// there the window is not kept out and no bar may be shown); not made on an
// older build.
TEST_F(CaptureExclusionTest, TheSystemsCallIsMadeOnlyWhereTheBuildHasIt) {
  const HWND hwnd = reinterpret_cast<HWND>(window_.winId());
  {
    SetCaptureExclusionSystemForTesting({[] { return 19041ul; }, {}});
    LogCapture log;
    SetLastError(0);
    const bool excluded = ExcludeFromCapture(window_.winId());
    DWORD affinity = 0xFFFF;
    const BOOL queried = GetWindowDisplayAffinity(hwnd, &affinity);
    printf("[ figures ] build 19041: SetWindowDisplayAffinity answered %s; GetWindowDisplayAffinity %s, %lu\n",
           excluded ? "success" : "failure", queried ? "answered" : "failed", affinity);
    EXPECT_TRUE(log.Contains("window kept out of the capture (build 19041): " + std::string(excluded ? "yes" : "no")));
    EXPECT_EQ(log.Contains(google::GLOG_ERROR, "SetWindowDisplayAffinity failed"), !excluded);
    if (excluded && queried) EXPECT_EQ(affinity, kExcludeFromCapture);
  }
  {
    SetCaptureExclusionSystemForTesting({[] { return 18363ul; }, {}});
    LogCapture log;
    EXPECT_FALSE(ExcludeFromCapture(window_.winId()));
    EXPECT_TRUE(log.Contains("windows build 18363 cannot keep a window out of the capture"));
    EXPECT_FALSE(log.Contains("SetWindowDisplayAffinity"));
    EXPECT_FALSE(log.Contains("window kept out of the capture"));
  }
}

}  // namespace
