// The main window's hot keys on a Wayland session: bound as the desktop
// portal's global shortcuts where the portal has them, the program's own
// key grabs otherwise. The program runs on a session bus of its own (a
// dbus-daemon it starts before the application, so that every connection
// of the window goes there) with the stand-in shortcuts portal on a second
// connection, and on the test desktop's X display for the pictures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QLabel>
#include <QDBusConnection>
#include <QTest>
#include <memory>
#include <string>

#include "app/fakeshortcutsportal.h"
#include "app/globalhotkey.h"
#include "mainwindowfixture.h"
#include "quillonresources.h"
#include "settingsdialog.h"
#include "support/mediaprobe.h"
#include "support/testprocess.h"

// After Qt: Xlib's macros clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// A dbus-daemon with a session bus of its own, for the life of the program.
class PrivateBus {
 public:
  PrivateBus() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string option = "--print-address=" + std::to_string(fds[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", option.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    // The address is written once the bus accepts connections.
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
  }

  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Another X client that holds a combination, so that a key grab of the
// program would fail (and, on an X11 session, name it in a warning).
class RivalGrab {
 public:
  RivalGrab(KeySym keysym, unsigned modifiers) : display_(XOpenDisplay(nullptr)), modifiers_(modifiers) {
    if (display_ == nullptr) return;
    keycode_ = XKeysymToKeycode(display_, keysym);
    XGrabKey(display_, keycode_, modifiers_, DefaultRootWindow(display_), True, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }
  ~RivalGrab() {
    if (display_ == nullptr) return;
    XUngrabKey(display_, keycode_, modifiers_, DefaultRootWindow(display_));
    XCloseDisplay(display_);
  }
  bool Held() const { return display_ != nullptr && keycode_ != 0; }

 private:
  Display* display_;
  unsigned modifiers_;
  KeyCode keycode_ = 0;
};

class PortalHotKeysTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AppSettings& settings = AppSettings::Instance();
    settings.SetRecordAudio(3);
    settings.SetRecordResolution(2);
    settings.SetHideWhenClose(true);
    settings.SetStartPauseHotKey(Qt::AltModifier, Qt::Key_9);
    settings.SetStopHotKey(Qt::ShiftModifier, Qt::Key_0);
    static int count = 0;
    portalName_ = QString("fake-portal-%1").arg(++count);
    portalBus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, portalName_));
    ASSERT_TRUE(portalBus_->isConnected());
    ASSERT_TRUE(portalBus_->registerVirtualObject(fakeportal::kPath, &portal_, QDBusConnection::SubPath));
    ASSERT_TRUE(portalBus_->registerService(fakeportal::kService));
  }

  void TearDown() override {
    MainWindowFixture::TearDown();
    if (!portalBus_) return;
    portalBus_->unregisterService(fakeportal::kService);
    portalBus_->unregisterObject(fakeportal::kPath, QDBusConnection::UnregisterTree);
    portalBus_.reset();
    QDBusConnection::disconnectFromBus(portalName_);
  }

  int KeyGrabs() const { return window_->findChildren<GlobalHotKey*>().size(); }

  fakeportal::FakeShortcutsPortal portal_;
  QString portalName_;
  std::unique_ptr<QDBusConnection> portalBus_;
};

TEST_F(PortalHotKeysTest, HotKeysAreThePortalsShortcutsWithoutKeyGrabsOrWarnings) {
  RivalGrab rivalStart(XK_9, Mod1Mask);
  RivalGrab rivalStop(XK_0, ShiftMask);
  ASSERT_TRUE(rivalStart.Held() && rivalStop.Held());
  MainWindow* window = Open();
  ASSERT_TRUE(WaitFor([&] { return !portal_.bound.isEmpty(); }, 10000)) << "nothing was bound at the portal";
  EXPECT_EQ(portal_.bound, QList<fakeportal::Shortcut>(
                               {{"start-pause", "开始/暂停录制", "ALT+9"}, {"stop", "停止录制", "SHIFT+0"}}));
  EXPECT_EQ(KeyGrabs(), 0) << "key grabs beside the portal's shortcuts";

  const QString session = portal_.sessions.value(0);
  ASSERT_TRUE(portalBus_->send(fakeportal::ActivatedSignal(session, "start-pause")));
  ASSERT_TRUE(WaitFor([&] { return window->RecordState() == RecordingState::Recording; }, 10000))
      << "the portal's start-pause did not start a recording";
  QTest::qWait(1500);
  ASSERT_TRUE(portalBus_->send(fakeportal::ActivatedSignal(session, "stop")));
  ASSERT_TRUE(WaitFor([&] { return !window->IsRecording(); }, 15000)) << "the portal's stop did not stop it";
  // The file holds what was recorded between the two activations: at
  // least the 1.5 s waited (more on a busy machine), decodable throughout.
  const std::string path = window->OutputPath().toStdString();
  const MediaSummary media = ProbeMedia(path);
  ASSERT_TRUE(media.opened) << path;
  ASSERT_EQ(media.streams.size(), 1u) << "no sound was chosen";
  EXPECT_EQ(media.streams[0].type, AVMEDIA_TYPE_VIDEO);
  EXPECT_GE(media.streams[0].End() - media.streams[0].Start(), 1.3);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(", ").toStdString();
}

TEST_F(PortalHotKeysTest, ChangedHotKeyIsBoundAgainAtThePortal) {
  // Another X client's grab says nothing about the Wayland desktop's keys.
  RivalGrab rival(XK_9, ControlMask);
  ASSERT_TRUE(rival.Held());
  Open();
  ASSERT_TRUE(WaitFor([&] { return portal_.bound.size() == 2; }, 10000)) << "nothing was bound at the portal";
  const QString first = portal_.sessions.value(0);
  SettingsDialog dialog;
  dialog.show();
  auto* modifier = dialog.findChild<QComboBox*>("comboBox_5");
  auto* key = dialog.findChild<QComboBox*>("comboBox_6");
  auto* warning = dialog.findChild<QLabel*>("label_11");
  ASSERT_TRUE(modifier && key && warning);

  modifier->setCurrentIndex(modifier->findText("CTRL"));
  EXPECT_EQ(warning->text(), "");
  // Nothing is stored or bound before "确定".
  auto* ok = dialog.findChild<QPushButton*>("pushButton_ok");
  ASSERT_NE(ok, nullptr);
  ok->click();
  const HotKeySetting stored = AppSettings::Instance().GetStartPauseHotKey();
  EXPECT_EQ(stored.modifiers, int(Qt::ControlModifier));
  EXPECT_EQ(stored.key, int(Qt::Key_9));
  ASSERT_TRUE(WaitFor([&] { return portal_.sessions.size() == 2 && portal_.boundSession == portal_.sessions[1]; },
                      10000))
      << "the changed hot key was not bound in a new session";
  EXPECT_EQ(portal_.bound, QList<fakeportal::Shortcut>(
                               {{"start-pause", "开始/暂停录制", "CTRL+9"}, {"stop", "停止录制", "SHIFT+0"}}));
  EXPECT_EQ(portal_.closedSessions, QStringList{first});

  // The stop hot key's combination stays refused.
  key->setCurrentIndex(key->findText("0"));
  modifier->setCurrentIndex(modifier->findText("SHIFT"));
  EXPECT_EQ(warning->text(), QString::fromUtf8("已被“停止录制”使用"));
  EXPECT_EQ(AppSettings::Instance().GetStartPauseHotKey().modifiers, int(Qt::ControlModifier));
  EXPECT_EQ(KeyGrabs(), 0);
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(", ").toStdString();
}

TEST_F(PortalHotKeysTest, PortalWithoutShortcutsLeavesTheHotKeysToKeyGrabs) {
  portal_.hasShortcuts = false;
  Open();
  ASSERT_TRUE(WaitFor([&] { return KeyGrabs() == 2; }, 10000)) << "the key grabs were not registered";
  EXPECT_TRUE(portal_.sessions.isEmpty());
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(", ").toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  const auto home = PrepareTestProcess(&argc, argv);
  PrivateBus bus;
  if (bus.Address().empty()) {
    fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
  qputenv("XDG_SESSION_TYPE", "wayland");
  qunsetenv("WAYLAND_DISPLAY");
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  InitQuillonResources();
  return RUN_ALL_TESTS();
}
