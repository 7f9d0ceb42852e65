// Keeping the machine awake on Windows: the screen saver is off while a
// request is held and back as it was afterwards (on or off), the thread's
// execution state asks for the system and the display and is cleared again.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "app/sleepinhibitor.h"
#include "support/logcapture.h"

namespace {

constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

bool ScreenSaverActive() {
  BOOL active = FALSE;
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  return active != FALSE;
}

// For this session only, as the code under test does.
void SetScreenSaverActive(bool active) {
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, active, nullptr, 0));
  ASSERT_EQ(active, ScreenSaverActive());
}

// The calling thread's continuous execution state, read by setting the
// same state again.
EXECUTION_STATE PeekExecutionState(EXECUTION_STATE expected) {
  return SetThreadExecutionState(expected) & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
}

class SleepInhibitorWinTest : public ::testing::Test {
 protected:
  void SetUp() override { original_ = ScreenSaverActive(); }
  void TearDown() override {
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, original_, nullptr, 0);
    SetThreadExecutionState(ES_CONTINUOUS);
  }

  bool original_ = false;
};

class SleepInhibitorWinAnyState : public SleepInhibitorWinTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SleepInhibitorWinAnyState, ScreenSaverIsOffWhileHeldAndAsBeforeAfterRelease) {
  const bool before = GetParam();
  SetScreenSaverActive(before);
  SleepInhibitor inhibitor;
  ASSERT_TRUE(inhibitor.Acquire("recording"));
  EXPECT_TRUE(inhibitor.IsHeld());
  EXPECT_FALSE(ScreenSaverActive());
  EXPECT_EQ(kAwake, PeekExecutionState(kAwake));

  EXPECT_TRUE(inhibitor.Acquire("again")) << "held already";
  EXPECT_FALSE(ScreenSaverActive());

  inhibitor.Release();
  EXPECT_FALSE(inhibitor.IsHeld());
  EXPECT_EQ(before, ScreenSaverActive());
  EXPECT_EQ(static_cast<EXECUTION_STATE>(ES_CONTINUOUS), PeekExecutionState(ES_CONTINUOUS));

  inhibitor.Release();
  EXPECT_EQ(before, ScreenSaverActive()) << "a second release changes nothing";
}

TEST_P(SleepInhibitorWinAnyState, DestructionGivesTheRequestBack) {
  const bool before = GetParam();
  SetScreenSaverActive(before);
  {
    SleepInhibitor inhibitor;
    ASSERT_TRUE(inhibitor.Acquire("recording"));
    EXPECT_FALSE(ScreenSaverActive());
  }
  EXPECT_EQ(before, ScreenSaverActive());
  EXPECT_EQ(static_cast<EXECUTION_STATE>(ES_CONTINUOUS), PeekExecutionState(ES_CONTINUOUS));
}

TEST_P(SleepInhibitorWinAnyState, TheLastOfTwoHoldersPutsTheScreenSaverBack) {
  const bool before = GetParam();
  SetScreenSaverActive(before);
  auto first = std::make_unique<SleepInhibitor>();
  auto second = std::make_unique<SleepInhibitor>();
  ASSERT_TRUE(first->Acquire("first"));
  ASSERT_TRUE(second->Acquire("second"));
  first.reset();
  EXPECT_FALSE(ScreenSaverActive()) << "the second holder still wants it off";
  second.reset();
  EXPECT_EQ(before, ScreenSaverActive());
}

INSTANTIATE_TEST_SUITE_P(ScreenSaverBefore, SleepInhibitorWinAnyState, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

TEST_F(SleepInhibitorWinTest, AContinuousStateTheThreadHadIsSetAgain) {
  const EXECUTION_STATE own = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
  SetThreadExecutionState(own);
  SleepInhibitor inhibitor;
  ASSERT_TRUE(inhibitor.Acquire("recording"));
  EXPECT_EQ(kAwake, PeekExecutionState(kAwake));
  inhibitor.Release();
  EXPECT_EQ(own, PeekExecutionState(own));
}

TEST_F(SleepInhibitorWinTest, ReleaseOnAnotherThreadSaysSoAndStillRestoresTheScreenSaver) {
  SetScreenSaverActive(true);
  SleepInhibitor inhibitor;
  ASSERT_TRUE(inhibitor.Acquire("recording"));
  LogCapture log;
  std::thread([&] { inhibitor.Release(); }).join();
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "released on another thread"));
  EXPECT_FALSE(inhibitor.IsHeld());
  EXPECT_TRUE(ScreenSaverActive());
}

// The program takes and gives back the request on a thread of its own
// while the GUI thread may be waiting for it (a recording finished at
// shutdown): switching the screen saver tells every top-level window, and
// must not wait for the windows of a thread that is not reading messages.
TEST_F(SleepInhibitorWinTest, AcquireAndReleaseDoNotWaitForABlockedWindowThread) {
  SetScreenSaverActive(true);
  const HWND window =
      CreateWindowExW(0, L"STATIC", L"blocked", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  std::atomic<bool> done{false};
  bool offWhileHeld = true;
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    SleepInhibitor inhibitor;
    inhibitor.Acquire("recording");
    offWhileHeld = !ScreenSaverActive();
    inhibitor.Release();
    done = true;
  });
  // This thread owns the window and reads no message meanwhile.
  const auto deadline = start + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) Sleep(5);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const bool finishedUnpumped = done;
  MSG message;
  while (!done) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(5);
  }
  worker.join();
  DestroyWindow(window);
  std::cout << "  acquire and release beside a blocked window thread: " << elapsed << " ms\n";
  EXPECT_TRUE(finishedUnpumped) << "the request waited more than 10 s for a window thread that reads no messages";
  EXPECT_TRUE(offWhileHeld);
  EXPECT_TRUE(ScreenSaverActive());
}

}  // namespace
