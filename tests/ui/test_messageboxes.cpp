// The main window's message boxes as the user meets them: each is on the
// screen, in front of the window it blocks, and a click of the pointer on
// "确定" answers it; also when it comes from a failure on the recording's
// threads, when the recording has minimised the window, when the window
// sits in the tray, and when the window is brought to the front while the
// box waits.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "boxonscreen.h"
#include "core/appsettings.h"
#include "mainwindow.h"
#include "uitesthelpers.h"

namespace {

constexpr qint64 kTenMiB = 10 * 1024 * 1024;

class MessageBoxesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { AppSettings::Instance().Init(); }

  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the test desktop";
    if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "needs xdotool";
    ASSERT_TRUE(folder_.isValid());
    AppSettings& settings = AppSettings::Instance();
    settings.SetFileSavePath(folder_.path());
    settings.SetHideWhenRecord(false);
    settings.SetRecordAudio(3);
  }

  void TearDown() override {
    if (window_ && window_->IsRecording()) {
      window_->StopRecord();
      WaitFor([&] { return !window_->IsRecording(); }, 15000);
    }
    window_.reset();
    if (!mountPoint_.isEmpty()) QProcess::execute("umount", {"-l", mountPoint_});
  }

  MainWindow* Open() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return window_.get();
  }

  bool WaitForState(RecordingState state) {
    return WaitFor([&] { return window_->RecordState() == state; }, 10000);
  }

  bool MountSmallDisk(int mebibytes) {
    const QString point = folder_.filePath("disk");
    QDir().mkpath(point);
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", QString("size=%1m").arg(mebibytes), "tmpfs", point}) != 0) {
      return false;
    }
    mountPoint_ = point;
    AppSettings::Instance().SetFileSavePath(mountPoint_);
    return true;
  }

  void LeaveFree(qint64 free) {
    const qint64 available = QStorageInfo(mountPoint_).bytesAvailable();
    ASSERT_GE(available, free);
    ASSERT_EQ(QProcess::execute("fallocate", {"-l", QString::number(available - free), mountPoint_ + "/filler"}), 0);
  }

  // One box came, with the text, was on the screen as it paints itself and
  // closed with the pointer's click on "确定".
  static void ExpectAnswered(const BoxOnScreen& boxes, const QString& text, const char* picture) {
    ASSERT_EQ(boxes.Texts(), QStringList{text});
    const SeenBox& seen = boxes.Boxes().first();
    seen.onScreen.save(ScreenshotPath(picture));
    if (seen.differing >= 0.02) seen.screen.save(ScreenshotPath(QString("screen-") + picture));
    EXPECT_LT(seen.differing, 0.02) << "the screen does not show the box (" << picture << ")";
    EXPECT_GT(seen.colours, 4) << "blank where the box is";
    EXPECT_TRUE(seen.active) << "the box does not have the keyboard";
    EXPECT_TRUE(seen.clickClosed) << "a click on 确定 did not reach the box";
  }

  QTemporaryDir folder_;
  QString mountPoint_;
  std::unique_ptr<MainWindow> window_;
};

// The low-disk watch stops the recording; its box comes once the file is
// finished and the window is back, over the window. With "hide when
// recording" the window was minimised meanwhile.
TEST_F(MessageBoxesTest, LowDiskStopIsToldInABoxOnTheScreen) {
  if (!MountSmallDisk(16)) GTEST_SKIP() << "cannot mount a small filesystem here";
  for (const bool minimise : {false, true}) {
    SCOPED_TRACE(minimise ? "minimised while recording" : "window shown while recording");
    AppSettings::Instance().SetHideWhenRecord(minimise);
    QFile::remove(mountPoint_ + "/filler");
    MainWindow* window = Open();
    BoxOnScreen boxes;
    window->onHotKeyOfStartPause();
    ASSERT_TRUE(WaitForState(RecordingState::Recording));
    if (minimise) {
      ASSERT_TRUE(WaitFor([&] { return window->isMinimized(); }));
    }
    QTest::qWait(1000);
    LeaveFree(kTenMiB - 2 * 1024 * 1024);
    ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().isEmpty(); }, 15000)) << "no box";
    ExpectAnswered(boxes, "磁盘不足10M，停止录制", minimise ? "box-lowdisk-minimised.png" : "box-lowdisk.png");
    EXPECT_FALSE(window->IsRecording());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(boxes.Boxes().first().parentless) << "modal over the window it stopped";
    for (const QString& name : QDir(mountPoint_).entryList({"*.mp4"}, QDir::Files)) {
      QFile::remove(mountPoint_ + "/" + name);
    }
    window_.reset();
  }
}

// A write that fails on the recording's writer thread ends the recording;
// the box names it, on the screen.
TEST_F(MessageBoxesTest, WriteFailureFromTheWriterThreadIsToldInABoxOnTheScreen) {
  MainWindow* window = Open();
  BoxOnScreen boxes;
  window->onHotKeyOfStartPause();
  ASSERT_TRUE(WaitForState(RecordingState::Recording));
  signal(SIGXFSZ, SIG_IGN);
  rlimit normal{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &normal), 0);
  rlimit small = normal;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ended = WaitFor([&] { return !window->IsRecording(); }, 15000);
  setrlimit(RLIMIT_FSIZE, &normal);
  ASSERT_TRUE(ended) << "the recording did not end";
  ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().isEmpty(); }, 5000)) << "no box";
  ExpectAnswered(boxes, "录制失败：无法写入文件", "box-writefailed.png");
}

// A box that comes while the window is hidden in the tray stands on its
// own (a box tied to a hidden window may be hidden with it), on the screen.
TEST_F(MessageBoxesTest, BoxWhileTheWindowIsInTheTrayStandsOnItsOwn) {
  QFile blocker(folder_.filePath("not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  AppSettings::Instance().SetFileSavePath(folder_.filePath("not-a-folder/videos"));
  MainWindow* window = Open();
  window->hide();  // as the close button does with hide-on-close
  BoxOnScreen boxes;
  window->onHotKeyOfStartPause();  // the start/pause hot key
  ExpectAnswered(boxes, "文件存储路径不存在！", "box-tray.png");
  EXPECT_TRUE(boxes.Boxes().first().parentless);
  EXPECT_FALSE(window->isVisible()) << "the window stays in the tray";
}

// The window is brought to the front while a box waits over it (a second
// launch, the tray's "打开主面板", a stop that restores it): the box stays
// in front.
TEST_F(MessageBoxesTest, BoxStaysInFrontWhenItsWindowIsBroughtUp) {
  MainWindow* window = Open();
  struct Case {
    const char* how;
    std::function<void()> bring_up;
  };
  const Case cases[] = {
      {"second launch", [window] { window->Activate(); }},
      {"tray menu", [window] {
         window->hide();
         window->showNormal();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    BoxOnScreen boxes;
    QTimer::singleShot(300, window, c.bring_up);
    ShowMessage(window, "磁盘不足10M，停止录制");
    ExpectAnswered(boxes, "磁盘不足10M，停止录制", "box-broughtup.png");
  }
}

}  // namespace
