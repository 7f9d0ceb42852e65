// Session events on Windows: the messages the system sends to the
// watcher's window (session change, query and end of the session) are sent
// here by the test itself, from this thread and, like the system, from
// another one, and the watcher's signals are checked.

#include <gtest/gtest.h>
#include <windows.h>
#include <wtsapi32.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/sessionwatcher.h"
#include "support/logcapture.h"

namespace {

// The class of the watcher's hidden window.
constexpr const wchar_t* kWatcherClass = L"QuillonSessionWatcher";

// The watcher windows among this thread's top-level windows, found the way
// the system finds the windows it sends the end of the session to.
std::vector<HWND> WatcherWindows() {
  std::vector<HWND> found;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM param) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (wcscmp(name, kWatcherClass) == 0) reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

struct Counts {
  int locked = 0;
  int unlocked = 0;
  int commitData = 0;
  int ending = 0;
};

class SessionWatcherWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watcher_ = std::make_unique<SessionWatcher>();
    QObject::connect(watcher_.get(), &SessionWatcher::sessionLocked, [this] { ++counts_.locked; });
    QObject::connect(watcher_.get(), &SessionWatcher::sessionUnlocked, [this] { ++counts_.unlocked; });
    QObject::connect(watcher_.get(), &SessionWatcher::commitDataRequested, [this] { ++counts_.commitData; });
    QObject::connect(watcher_.get(), &SessionWatcher::endingSession, [this] { ++counts_.ending; });
    const std::vector<HWND> windows = WatcherWindows();
    ASSERT_EQ(1u, windows.size()) << "one top-level window per watcher";
    window_ = windows.front();
  }

  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) { return SendMessageW(window_, message, wParam, lParam); }

  std::unique_ptr<SessionWatcher> watcher_;
  HWND window_ = nullptr;
  Counts counts_;
};

TEST_F(SessionWatcherWinTest, TheWindowIsAHiddenTopLevelWindow) {
  EXPECT_FALSE(IsWindowVisible(window_));
  EXPECT_EQ(GetDesktopWindow(), GetAncestor(window_, GA_PARENT))
      << "a message-only window would not get the end of the session";
  watcher_.reset();
  EXPECT_FALSE(IsWindow(window_)) << "destroyed with the watcher";
  EXPECT_TRUE(WatcherWindows().empty());
}

TEST_F(SessionWatcherWinTest, LockIsSignalledOnlyWhenItChanges) {
  struct Step {
    WPARAM code;
    int locked;
    int unlocked;
    bool isLocked;
  };
  const Step steps[] = {
      {WTS_SESSION_UNLOCK, 0, 0, false},  // starts unlocked
      {WTS_SESSION_LOCK, 1, 0, true},
      {WTS_SESSION_LOCK, 1, 0, true},     // reported twice: one signal
      {WTS_SESSION_LOGON, 1, 0, true},    // other session changes: nothing
      {WTS_CONSOLE_DISCONNECT, 1, 0, true},
      {WTS_SESSION_UNLOCK, 1, 1, false},
      {WTS_SESSION_UNLOCK, 1, 1, false},
      {WTS_SESSION_LOCK, 2, 1, true},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(0, Send(WM_WTSSESSION_CHANGE, step.code, WTSGetActiveConsoleSessionId()));
    EXPECT_EQ(step.locked, counts_.locked) << "after code " << step.code;
    EXPECT_EQ(step.unlocked, counts_.unlocked) << "after code " << step.code;
    EXPECT_EQ(step.isLocked, watcher_->IsLocked()) << "after code " << step.code;
  }
  EXPECT_EQ(0, counts_.commitData);
  EXPECT_EQ(0, counts_.ending);
}

TEST_F(SessionWatcherWinTest, QueryEndSessionAsksToCommitDataAndAgrees) {
  const LPARAM reasons[] = {0, static_cast<LPARAM>(ENDSESSION_LOGOFF), ENDSESSION_CLOSEAPP,
                            static_cast<LPARAM>(ENDSESSION_CRITICAL)};
  int expected = 0;
  for (LPARAM reason : reasons) {
    EXPECT_EQ(TRUE, Send(WM_QUERYENDSESSION, 0, reason)) << "the session may end, flags " << reason;
    EXPECT_EQ(++expected, counts_.commitData);
  }
  EXPECT_EQ(0, counts_.ending) << "a query is not the end: another program may cancel it";
}

TEST_F(SessionWatcherWinTest, EndSessionReportsEndingOnlyWhenTheSessionEnds) {
  EXPECT_EQ(0, Send(WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF));
  EXPECT_EQ(0, counts_.ending) << "cancelled: the session goes on";
  EXPECT_EQ(0, Send(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF));
  EXPECT_EQ(1, counts_.ending);
  EXPECT_EQ(0, counts_.commitData);
}

// The system sends the end of the session from elsewhere and may end the
// session as soon as the window answers: the answer must come after the
// slot (here one that takes a while, as finishing a file does) has run.
TEST_F(SessionWatcherWinTest, EndSessionIsAnsweredOnlyAfterTheSlotRan) {
  constexpr auto kSlotWork = std::chrono::milliseconds(300);
  std::atomic<bool> slotDone{false};
  std::atomic<bool> doneWhenAnswered{false};
  std::atomic<bool> answered{false};
  QObject::connect(watcher_.get(), &SessionWatcher::endingSession, [&] {
    std::this_thread::sleep_for(kSlotWork);
    slotDone = true;
  });

  QEventLoop loop;
  const HWND window = window_;
  std::thread system([&] {
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    doneWhenAnswered = slotDone.load();
    answered = true;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();
  system.join();

  ASSERT_TRUE(answered) << "WM_ENDSESSION was not answered within 20 s";
  EXPECT_TRUE(doneWhenAnswered) << "the window answered before the slot had finished";
  EXPECT_EQ(1, counts_.ending);
}

TEST_F(SessionWatcherWinTest, ASlotMayDeleteTheWatcherWhileTheSessionEnds) {
  QObject::connect(watcher_.get(), &SessionWatcher::endingSession, [this] { watcher_.reset(); });
  EXPECT_EQ(0, Send(WM_ENDSESSION, TRUE, 0));
  EXPECT_EQ(nullptr, watcher_);
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(SessionWatcherWinTest, CloseRequestsLeaveTheWindowInPlace) {
  EXPECT_EQ(0, Send(WM_CLOSE, 0, 0));
  ASSERT_TRUE(IsWindow(window_));
  Send(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
  EXPECT_EQ(1, counts_.locked);
}

TEST_F(SessionWatcherWinTest, ThereIsNoTerminationSignalToWatch) { EXPECT_FALSE(watcher_->WatchTerminationSignal()); }

TEST(SessionWatcherWinRegistration, RegistersForTheSessionsLockNotifications) {
  LogCapture log;
  SessionWatcher watcher;
  if (log.Contains(google::GLOG_ERROR, "WTSRegisterSessionNotification failed")) {
    GTEST_SKIP() << "this system refuses session notifications; lock and unlock are tested by sending them";
  }
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "watching session lock and unlock"));
}

}  // namespace
