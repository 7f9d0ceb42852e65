// The hot keys as the desktop portal's global shortcuts, against a stand-in
// portal (fakeshortcutsportal.h) on a private bus: a dbus-daemon of the
// test's own, the stand-in on a second connection of this process.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <functional>
#include <memory>

#include "app/portalshortcuts.h"
#include "fakeshortcutsportal.h"
#include "support/logcapture.h"

namespace {

using fakeportal::ActivatedSignal;
using fakeportal::kPath;
using fakeportal::kService;
using fakeportal::kShortcuts;
using fakeportal::Shortcut;

// The name under which the shortcuts' connection is held in Qt's table of connections. The fixture
// reaches that connection through it, so it must match the name PortalShortcuts uses.
constexpr const char* kShortcutsConnection = "quillon-portal-shortcuts";
constexpr int kWaitMs = 10000;

// Runs the event loop until done() or the deadline.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace

class PortalShortcutsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon_ = new QProcess;
    // With --nofork the daemon stays our direct child, so killing the process really ends it;
    // --print-address makes it write its address to standard output.
    daemon_->start("dbus-daemon", {"--session", "--print-address", "--nofork"});
    // An early return leaves address_ empty, and SetUp then fails each test with a clear message.
    // A daemon that prints nothing before the deadline ends the same way.
    if (!daemon_->waitForStarted(kWaitMs)) return;
    QDeadlineTimer deadline(kWaitMs);
    while (!daemon_->canReadLine() && !deadline.hasExpired()) daemon_->waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
  }

  static void TearDownTestSuite() {
    // Closed while the daemon still runs. The connection is looked up by name because no
    // PortalShortcuts object is left by now.
    QDBusConnection::disconnectFromBus(kShortcutsConnection);
    if (daemon_) {
      daemon_->kill();
      daemon_->waitForFinished(kWaitMs);
    }
    delete daemon_;
    daemon_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(address_.isEmpty()) << "the private dbus-daemon did not start";
    static int count = 0;
    // connectToBus returns the existing connection when a name is already in use, so every test
    // needs a new one: fake-portal-1, fake-portal-2 and so on.
    portalName_ = QString("fake-portal-%1").arg(++count);
    portalBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, portalName_));
    ASSERT_TRUE(portalBus_->isConnected()) << portalBus_->lastError().message().toStdString();
    // SubPath lets the one object also answer for paths below kPath. It is registered before the
    // service name, so nobody can find the service while its object is still absent.
    ASSERT_TRUE(portalBus_->registerVirtualObject(kPath, &portal_, QDBusConnection::SubPath));
    ASSERT_TRUE(portalBus_->registerService(kService));
  }

  void TearDown() override {
    // TearDown runs even when SetUp failed, and then the connection may never have been made.
    if (portalBus_) {
      portalBus_->unregisterService(kService);
      portalBus_->unregisterObject(kPath, QDBusConnection::UnregisterTree);
      // Our handle goes first: Qt closes a connection only once no QDBusConnection refers to it
      // any more.
      portalBus_.reset();
      QDBusConnection::disconnectFromBus(portalName_);
    }
  }

  // Everything the shortcuts' connection sent so far has reached the
  // portal: one more call on that connection has been answered.
  void FlushShortcutsConnection() {
    // This constructor attaches to the existing connection of that name and opens none.
    QDBusConnection bus(kShortcutsConnection);
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    get << QString(kShortcuts) << QString("version");
    QDBusPendingCallWatcher watcher(bus.asyncCall(get));
    // The bus keeps messages from one sender to one receiver in order, so the answer to this call
    // proves that all earlier ones were delivered.
    ASSERT_TRUE(WaitUntil([&] { return watcher.isFinished(); })) << "the portal did not answer in time";
    // The portal records this Get as well. Removing it leaves only the calls the shortcuts made
    // themselves; after a timeout the assertion has already returned, so no foreign entry is
    // removed.
    portal_.calls.removeLast();
  }

  // Binds Alt+9 and Shift+0 and waits for the portal's answer.
  void BindDefaults(PortalShortcuts* shortcuts, PortalShortcuts::State expected) {
    // Bind returns before the portal has answered, so the outcome is read from the state. A failed
    // assertion leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    shortcuts->Bind({Qt::AltModifier, Qt::Key_9}, {Qt::ShiftModifier, Qt::Key_0});
    ASSERT_TRUE(WaitUntil([&] { return shortcuts->GetState() == expected; }))
        << "state " << static_cast<int>(shortcuts->GetState()) << ", expected " << static_cast<int>(expected);
  }

  // Sends on the connection that owns the portal's service name, so the receiver sees the genuine
  // sender. True means the message was queued, not that it arrived; callers wait for the effect.
  bool SendFromPortal(const QDBusMessage& signal) { return portalBus_->send(signal); }

  static QProcess* daemon_;
  static QString address_;
  // A member rather than a static: gtest builds a new fixture for each test, so recorded calls and
  // changed settings do not carry over.
  fakeportal::FakeShortcutsPortal portal_;
  QString portalName_;
  std::unique_ptr<QDBusConnection> portalBus_;
};

QProcess* PortalShortcutsTest::daemon_ = nullptr;
QString PortalShortcutsTest::address_;

TEST_F(PortalShortcutsTest, BindsBothHotKeysAndFiresEachOnce) {
  // The portal's response signal and the reply to the method call may arrive in either order, and
  // both must end in a bound session.
  for (bool respondFirst : {false, true}) {
    SCOPED_TRACE(respondFirst ? "response before the reply" : "response after the reply");
    portal_.Reset(respondFirst);
    PortalShortcuts shortcuts(address_, nullptr);
    QSignalSpy startPause(&shortcuts, &PortalShortcuts::startPauseActivated);
    QSignalSpy stop(&shortcuts, &PortalShortcuts::stopActivated);
    ASSERT_NO_FATAL_FAILURE(BindDefaults(&shortcuts, PortalShortcuts::State::Bound));

    // Fatal, since sessions[0] is read from here on.
    ASSERT_EQ(portal_.sessions.size(), 1);
    EXPECT_EQ(shortcuts.SessionHandle(), portal_.sessions[0]);
    EXPECT_EQ(portal_.boundSession, portal_.sessions[0]);
    EXPECT_EQ(portal_.bound, QList<Shortcut>({{"start-pause", "开始/暂停录制", "ALT+9"}, {"stop", "停止录制", "SHIFT+0"}}));

    ASSERT_TRUE(SendFromPortal(ActivatedSignal(portal_.sessions[0], "start-pause")));
    ASSERT_TRUE(WaitUntil([&] { return startPause.size() == 1; })) << "start-pause did not fire";
    ASSERT_TRUE(SendFromPortal(ActivatedSignal(portal_.sessions[0], "stop")));
    ASSERT_TRUE(WaitUntil([&] { return stop.size() == 1; })) << "stop did not fire";
    // Counted again after the second key was heard, so a repeat of start-pause arriving in the
    // meantime is caught.
    EXPECT_EQ(startPause.size(), 1);
    EXPECT_EQ(stop.size(), 1);
  }
}

TEST_F(PortalShortcutsTest, IgnoresOtherSessionsAndOtherSenders) {
  PortalShortcuts shortcuts(address_, nullptr);
  QSignalSpy startPause(&shortcuts, &PortalShortcuts::startPauseActivated);
  QSignalSpy stop(&shortcuts, &PortalShortcuts::stopActivated);
  ASSERT_NO_FATAL_FAILURE(BindDefaults(&shortcuts, PortalShortcuts::State::Bound));
  // value(0) gives an empty string if there is no session, where indexing would abort.
  const QString session = portal_.sessions.value(0);

  // Another session's activation, from the portal itself.
  ASSERT_TRUE(SendFromPortal(ActivatedSignal(kPath + QString("/session/1_99/other"), "start-pause")));
  // This session's activation forged by another program: the bus has taken
  // it (the round trip on the same connection comes after it).
  QDBusConnection other = QDBusConnection::connectToBus(address_, "forger");
  ASSERT_TRUE(other.send(ActivatedSignal(session, "start-pause")));
  ASSERT_TRUE(other.interface()->isServiceRegistered(kService).value());
  // The portal's own activation of this session comes after both.
  ASSERT_TRUE(SendFromPortal(ActivatedSignal(session, "stop")));
  // Nothing can be waited for when a signal should be ignored, so the genuine stop, sent last, is
  // the marker: once it is heard, the two earlier activations have had their chance to fire.
  ASSERT_TRUE(WaitUntil([&] { return stop.size() == 1; })) << "stop did not fire";
  EXPECT_EQ(startPause.size(), 0) << "an activation of another session or sender fired";
  QDBusConnection::disconnectFromBus("forger");
}

TEST_F(PortalShortcutsTest, PortalWithoutTheInterfaceIsUnavailable) {
  portal_.hasShortcuts = false;
  LogCapture log;
  PortalShortcuts shortcuts(address_, nullptr);
  QSignalSpy unavailable(&shortcuts, &PortalShortcuts::unavailable);
  shortcuts.Bind({Qt::AltModifier, Qt::Key_9}, {Qt::ShiftModifier, Qt::Key_0});
  ASSERT_TRUE(WaitUntil([&] { return unavailable.size() == 1; })) << "unavailable() was not emitted";
  EXPECT_EQ(shortcuts.GetState(), PortalShortcuts::State::Unavailable);
  // Once the portal is known to lack the interface, another Bind must neither ask it again nor
  // repeat unavailable().
  shortcuts.Bind({Qt::AltModifier, Qt::Key_8}, {Qt::ShiftModifier, Qt::Key_1});
  // Without the flush, the check on calls could pass merely because a further request had not
  // arrived yet.
  ASSERT_NO_FATAL_FAILURE(FlushShortcutsConnection());
  EXPECT_EQ(portal_.calls, QStringList({"Get"})) << "more than the version was asked";
  EXPECT_TRUE(portal_.sessions.isEmpty());
  EXPECT_EQ(unavailable.size(), 1);
  EXPECT_TRUE(log.Contains("the desktop portal has no global shortcuts"));
}

TEST_F(PortalShortcutsTest, DeclinedBindingIsLoggedWithoutAnError) {
  // Response code 1 is the portal's way of saying that the user cancelled; 0 would be success.
  portal_.bindResponse = 1;
  LogCapture log;
  PortalShortcuts shortcuts(address_, nullptr);
  ASSERT_NO_FATAL_FAILURE(BindDefaults(&shortcuts, PortalShortcuts::State::Declined));
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "portal shortcuts declined by the user"));
  EXPECT_TRUE(log.Messages(google::GLOG_ERROR).empty());
}

TEST_F(PortalShortcutsTest, RebindClosesTheOldSessionAndBindsTheNewKeys) {
  PortalShortcuts shortcuts(address_, nullptr);
  QSignalSpy startPause(&shortcuts, &PortalShortcuts::startPauseActivated);
  ASSERT_NO_FATAL_FAILURE(BindDefaults(&shortcuts, PortalShortcuts::State::Bound));
  const QString first = portal_.sessions.value(0);

  shortcuts.Bind({Qt::ControlModifier | Qt::AltModifier, Qt::Key_R}, {Qt::MetaModifier, Qt::Key_F5});
  // The state alone would not do: it may still be Bound from the first session. So the portal must
  // first have seen a second session and a binding made on it, and only then is the state awaited.
  ASSERT_TRUE(WaitUntil([&] { return portal_.sessions.size() == 2 && portal_.boundSession == portal_.sessions[1]; }))
      << "no new session was bound";
  ASSERT_TRUE(WaitUntil([&] { return shortcuts.GetState() == PortalShortcuts::State::Bound; }));
  EXPECT_EQ(portal_.closedSessions, QStringList({first}));
  EXPECT_EQ(shortcuts.SessionHandle(), portal_.sessions[1]);
  // Shows the notation: letters are lower case ("r"), function keys keep their name, and Qt's Meta
  // modifier is written LOGO.
  EXPECT_EQ(portal_.bound, QList<Shortcut>({{"start-pause", "开始/暂停录制", "CTRL+ALT+r"}, {"stop", "停止录制", "LOGO+F5"}}));

  ASSERT_TRUE(SendFromPortal(ActivatedSignal(first, "start-pause")));
  ASSERT_TRUE(SendFromPortal(ActivatedSignal(portal_.sessions[1], "start-pause")));
  ASSERT_TRUE(WaitUntil([&] { return startPause.size() >= 1; })) << "the new session did not fire";
  ASSERT_TRUE(SendFromPortal(ActivatedSignal(portal_.sessions[1], "start-pause")));
  ASSERT_TRUE(WaitUntil([&] { return startPause.size() >= 2; }));
  EXPECT_EQ(startPause.size(), 2) << "the closed session still fired";
}

TEST_F(PortalShortcutsTest, DestructionClosesTheSession) {
  {
    // Lives only in this block, so its destructor runs before the wait below. The request to close
    // travels over the bus and reaches the portal only when events are processed.
    PortalShortcuts shortcuts(address_, nullptr);
    ASSERT_NO_FATAL_FAILURE(BindDefaults(&shortcuts, PortalShortcuts::State::Bound));
  }
  ASSERT_TRUE(WaitUntil([&] { return !portal_.closedSessions.isEmpty(); })) << "the session was not closed";
  EXPECT_EQ(portal_.closedSessions, QStringList({portal_.sessions.value(0)}));
}

// Needs neither bus nor fixture, because TriggerText is called without an object.
TEST(PortalShortcutsTriggerText, NamesCombinationsAsTheShortcutsNotation) {
  // Modifiers come out in a fixed order, whatever order they are combined in: Meta with Shift
  // gives "SHIFT+LOGO+F12". Several keys take X keysym names that differ from Qt's, such as Next
  // for PageDown. A key without a name, like Launch0, gives an entirely empty text, with no
  // leftover "ALT+".
  const struct {
    int modifiers;
    int key;
    const char* text;
  } cases[] = {
      {Qt::AltModifier, Qt::Key_9, "ALT+9"},
      {Qt::ShiftModifier, Qt::Key_0, "SHIFT+0"},
      {Qt::ControlModifier | Qt::AltModifier, Qt::Key_R, "CTRL+ALT+r"},
      {Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_F12, "SHIFT+LOGO+F12"},
      {Qt::ControlModifier, Qt::Key_Space, "CTRL+space"},
      {Qt::AltModifier, Qt::Key_Plus, "ALT+KP_Add"},
      {Qt::AltModifier, Qt::Key_PageDown, "ALT+Next"},
      {Qt::AltModifier, Qt::Key_Launch0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortalShortcuts::TriggerText(c.modifiers, c.key).toStdString(), c.text);
  }
}
