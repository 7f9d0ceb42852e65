// Session events: the screen saver's lock signal on the session bus (from
// this process's own connection and from dbus-send), the session manager's
// commit-data request (no end of the session), and SIGTERM taken over on
// request.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QSessionManager>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>
#include <vector>

#include "app/sessionwatcher.h"

namespace {

constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kScreenSaverInterface = "org.freedesktop.ScreenSaver";
constexpr const char* kFlushPath = "/org/quillon/Test";
constexpr const char* kFlushInterface = "org.quillon.Test";

// A connection of its own, as another program on the desktop would have.
QDBusConnection SenderBus() {
  return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "quillon-test-sender");
}

bool SendActiveChanged(bool active) {
  QDBusMessage signal = QDBusMessage::createSignal(kScreenSaverPath, kScreenSaverInterface, "ActiveChanged");
  signal << active;
  return SenderBus().send(signal);
}

// Match rules are added without waiting for the bus; a call answered by
// the bus afterwards means it has them all.
void SyncMatchRules() { QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.DBus"); }

// Returns once every signal sent before it by SenderBus() has been handed
// to the receivers of the application's session connection: one sender's
// signals arrive in order, so a last marker signal seen means all are in.
bool FlushSignals() {
  QEventLoop loop;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.connect(QString(), kFlushPath, kFlushInterface, "Flushed", &loop, SLOT(quit()))) return false;
  SyncMatchRules();
  if (!SenderBus().send(QDBusMessage::createSignal(kFlushPath, kFlushInterface, "Flushed"))) return false;
  bool flushed = true;
  QTimer::singleShot(5000, &loop, [&] {
    flushed = false;
    loop.quit();
  });
  loop.exec();
  bus.disconnect(QString(), kFlushPath, kFlushInterface, "Flushed", &loop, SLOT(quit()));
  return flushed;
}

// Every lock event of a watcher, in order.
void RecordEvents(SessionWatcher* watcher, QStringList* events) {
  QObject::connect(watcher, &SessionWatcher::sessionLocked, [events] { events->append("locked"); });
  QObject::connect(watcher, &SessionWatcher::sessionUnlocked, [events] { events->append("unlocked"); });
}

class SessionWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
  }
};

struct LockCase {
  const char* name;
  std::vector<bool> activeChanges;
  QStringList expected;
};

// A lock is reported once however many sources (or repeats) announce it,
// and an unlock only after a lock.
TEST_F(SessionWatcherTest, ScreenSaverActiveChangedReportsLockStateChanges) {
  const LockCase cases[] = {
      {"lock", {true}, {"locked"}},
      {"lock then unlock", {true, false}, {"locked", "unlocked"}},
      {"unlock while unlocked", {false}, {}},
      {"repeated reports", {true, true, false, false}, {"locked", "unlocked"}},
      {"lock twice over", {true, false, true, false}, {"locked", "unlocked", "locked", "unlocked"}},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionWatcher watcher;
    SyncMatchRules();
    QStringList events;
    RecordEvents(&watcher, &events);
    for (bool active : c.activeChanges) ASSERT_TRUE(SendActiveChanged(active));
    ASSERT_TRUE(FlushSignals());
    EXPECT_EQ(events, c.expected);
    EXPECT_EQ(watcher.IsLocked(), !c.expected.isEmpty() && c.expected.last() == "locked");
  }
}

TEST_F(SessionWatcherTest, ScreenSaverSignalFromAnotherProgram) {
  SessionWatcher watcher;
  SyncMatchRules();
  QSignalSpy locked(&watcher, &SessionWatcher::sessionLocked);
  QSignalSpy unlocked(&watcher, &SessionWatcher::sessionUnlocked);
  for (const char* value : {"boolean:true", "boolean:false"}) {
    QProcess send;
    send.start("dbus-send", {"--session", "--type=signal", kScreenSaverPath,
                             QString(kScreenSaverInterface) + ".ActiveChanged", value});
    ASSERT_TRUE(send.waitForFinished(5000));
    ASSERT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
  }
  EXPECT_TRUE(unlocked.wait(5000));
  EXPECT_EQ(locked.count(), 1);
  EXPECT_EQ(unlocked.count(), 1);
  EXPECT_FALSE(watcher.IsLocked());
}

// Other signals of the screen saver's interface, or ActiveChanged of
// another interface, are no lock.
TEST_F(SessionWatcherTest, OtherSignalsAreNoLock) {
  SessionWatcher watcher;
  SyncMatchRules();
  QStringList events;
  RecordEvents(&watcher, &events);
  QDBusMessage other = QDBusMessage::createSignal(kScreenSaverPath, "org.quillon.Other", "ActiveChanged");
  other << true;
  ASSERT_TRUE(SenderBus().send(other));
  QDBusMessage wakeUp = QDBusMessage::createSignal(kScreenSaverPath, kScreenSaverInterface, "WakeUpScreen");
  ASSERT_TRUE(SenderBus().send(wakeUp));
  ASSERT_TRUE(FlushSignals());
  EXPECT_TRUE(events.isEmpty());
}

// Without a system bus (or logind) the watcher still starts at once.
TEST_F(SessionWatcherTest, StartsAtOnceWithoutLogind) {
  QElapsedTimer timer;
  timer.start();
  SessionWatcher watcher;
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_FALSE(watcher.IsLocked());
}

// The session manager asks to commit data for a plain session save and
// before a log-out that may be cancelled: that is no end of the session.
TEST(SessionWatcherEndTest, CommitDataRequestAsksToSaveWithoutEndingTheSession) {
  auto* manager = qGuiApp ? qGuiApp->findChild<QSessionManager*>() : nullptr;
  if (!manager) GTEST_SKIP() << "this Qt has no session manager";
  SessionWatcher watcher;
  QSignalSpy ending(&watcher, &SessionWatcher::endingSession);
  QSignalSpy commit(&watcher, &SessionWatcher::commitDataRequested);
  emit qGuiApp->commitDataRequest(*manager);
  emit qGuiApp->commitDataRequest(*manager);
  QCoreApplication::processEvents();
  EXPECT_EQ(commit.count(), 2);
  EXPECT_EQ(ending.count(), 0);
}

// SIGTERM's disposition before a test, given back after it.
class TerminationTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sigaction(SIGTERM, nullptr, &saved_), 0); }
  void TearDown() override { sigaction(SIGTERM, &saved_, nullptr); }

  static void (*CurrentHandler())(int) {
    struct sigaction current {};
    sigaction(SIGTERM, nullptr, &current);
    return current.sa_handler;
  }

  struct sigaction saved_ {};
};

TEST_F(TerminationTest, SigtermEndsTheSessionAndTheProcessLivesOn) {
  SessionWatcher watcher;
  ASSERT_TRUE(watcher.WatchTerminationSignal());
  QSignalSpy ending(&watcher, &SessionWatcher::endingSession);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(ending.count() == round || ending.wait(5000));
    EXPECT_EQ(ending.count(), round);
  }
}

TEST_F(TerminationTest, OneWatcherHoldsSigtermAndGivesItBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, nullptr), 0);
  {
    SessionWatcher first;
    ASSERT_TRUE(first.WatchTerminationSignal());
    EXPECT_TRUE(first.WatchTerminationSignal());
    EXPECT_NE(CurrentHandler(), SIG_IGN);
    SessionWatcher second;
    EXPECT_FALSE(second.WatchTerminationSignal());
  }
  EXPECT_EQ(CurrentHandler(), SIG_IGN);

  // Free again: the next watcher takes it and hears the signal.
  SessionWatcher next;
  ASSERT_TRUE(next.WatchTerminationSignal());
  QSignalSpy ending(&next, &SessionWatcher::endingSession);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(ending.wait(5000));
}

// A SIGTERM that arrived while nobody watched is not reported later.
TEST_F(TerminationTest, EarlierSignalsAreNotReportedToTheNextWatcher) {
  {
    SessionWatcher watcher;
    ASSERT_TRUE(watcher.WatchTerminationSignal());
    ASSERT_EQ(raise(SIGTERM), 0);  // written, never read by this watcher
  }
  SessionWatcher next;
  ASSERT_TRUE(next.WatchTerminationSignal());
  QSignalSpy ending(&next, &SessionWatcher::endingSession);
  EXPECT_FALSE(ending.wait(500));
}

}  // namespace
