// A raised capture thread outranks ordinary threads; the others keep theirs.

#include "capture/threadpriority.h"

#include <gtest/gtest.h>

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

int CurrentPriority() { return GetThreadPriority(GetCurrentThread()); }
constexpr int kRaised = THREAD_PRIORITY_HIGHEST;

bool MayRaise(std::string*) { return true; }

#else

int CurrentPriority() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }
constexpr int kRaised = kCaptureThreadNice;

// Without the right to lower a niceness the thread asks RealtimeKit, whose
// answer comes later and only on a desktop that runs it.
bool MayRaise(std::string* why) {
  rlimit limit{};
  if (geteuid() == 0 || (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur >= rlim_t(20 - kRaised))) {
    return true;
  }
  *why = "this user may not lower a niceness to " + std::to_string(kRaised) + " (RLIMIT_NICE)";
  return false;
}

#endif

TEST(ThreadPriorityTest, RaisesTheCallingThreadOnly) {
  std::string why;
  if (!MayRaise(&why)) GTEST_SKIP() << why;
  const int before = CurrentPriority();
  int raised = 0;
  bool result = false;
  std::thread capture([&] {
    result = RaiseCaptureThreadPriority();
    raised = CurrentPriority();
  });
  capture.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(raised, kRaised);
  EXPECT_EQ(CurrentPriority(), before) << "the thread that started it keeps its priority";
}

TEST(ThreadPriorityTest, RaisingTwiceKeepsIt) {
  std::string why;
  if (!MayRaise(&why)) GTEST_SKIP() << why;
  int raised = 0;
  std::thread capture([&] {
    EXPECT_TRUE(RaiseCaptureThreadPriority());
    EXPECT_TRUE(RaiseCaptureThreadPriority());
    raised = CurrentPriority();
  });
  capture.join();
  EXPECT_EQ(raised, kRaised);
}

}  // namespace
