// The main window on the test desktop: recordings started, paused and
// stopped through its buttons and the global hot keys, the save-folder and
// free-space rules, the tray, the screen lock, quitting during a recording,
// and screenshots against the reference pictures.

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QAction>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSessionManager>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/desktoppreview.h"
#include "core/appsettings.h"
#include "mainwindow.h"
#include "mainwindowfixture.h"
#include "monitorpreviewdialog.h"
#include "regiondisplaydlg.h"
#include "regionrecorddialog.h"
#include "messagecatcher.h"
#include "referencepicture.h"
#include "shadowmenu.h"
#include "support/logcapture.h"
#include "support/mediaprobe.h"
#include "uitesthelpers.h"

// Xlib's macros clash with Qt and gtest names, so its header comes last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

constexpr int kAlt = Qt::AltModifier;
constexpr int kShift = Qt::ShiftModifier;
constexpr qint64 kTenMiB = 10 * 1024 * 1024;

bool SameIcon(const QIcon& icon, const char* resource) {
  return icon.pixmap(70, 70).toImage() == QIcon(resource).pixmap(70, 70).toImage();
}

void Press(const char* keys) { ASSERT_EQ(QProcess::execute("xdotool", {"key", keys}), 0) << keys; }

// Recorded length of the file's video, in seconds; -1 when it does not open.
double VideoSeconds(const QString& path) {
  const MediaSummary media = ProbeMedia(path.toStdString());
  if (!media.opened || media.streams.empty()) return -1;
  for (const StreamSummary& stream : media.streams) {
    if (stream.type == AVMEDIA_TYPE_VIDEO) return stream.End() - stream.Start();
  }
  return -1;
}

bool SendScreenSaverActive(bool active) {
  QDBusConnection bus =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, "quillon-test-screensaver");
  QDBusMessage signal = QDBusMessage::createSignal(
      "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged");
  signal << active;
  return bus.send(signal);
}

// Another X client that takes key combinations before the program does.
class RivalClient {
 public:
  RivalClient() : display_(XOpenDisplay(nullptr)) {}
  ~RivalClient() {
    if (display_) XCloseDisplay(display_);
  }
  bool Grab(KeySym key, unsigned modifiers) {
    XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_),
             False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    return true;
  }

 private:
  Display* display_;
};

// Cancels the region selection with Escape, as a user would.
std::unique_ptr<OnModal> CancelRegionDialog() {
  return std::make_unique<OnModal>([](QDialog* dialog) {
    ASSERT_NE(qobject_cast<RegionRecordDialog*>(dialog), nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
}

// Picks the chooser's tile of the given row and confirms, as a user would.
std::unique_ptr<OnModal> AnswerMonitorChooser(int row) {
  return std::make_unique<OnModal>([row](QDialog* dialog) {
    ASSERT_NE(qobject_cast<MonitorPreviewDialog*>(dialog), nullptr);
    auto* tiles = dialog->findChild<QListWidget*>();
    ASSERT_NE(tiles, nullptr);
    tiles->setCurrentRow(row);
    dialog->accept();
  });
}

// Two monitors side by side on the test screen (xrandr monitors), each
// covered by a window of its own colour.
class TwoMonitors {
 public:
  TwoMonitors() {
    ok_ = std::system("xrandr --setmonitor quillon-left 1280/339x1080/286+0+0 screen"
                      " >/dev/null 2>&1") == 0 &&
          std::system("xrandr --setmonitor quillon-right 640/169x1080/286+1280+0 none"
                      " >/dev/null 2>&1") == 0;
    Paint(&left_, QRect(0, 0, 1280, 1080), Qt::red);
    Paint(&right_, QRect(1280, 0, 640, 1080), Qt::blue);
  }
  ~TwoMonitors() {
    std::system("xrandr --delmonitor quillon-left >/dev/null 2>&1");
    std::system("xrandr --delmonitor quillon-right >/dev/null 2>&1");
  }
  bool ok() const { return ok_; }

 private:
  static void Paint(QWidget* window, const QRect& area, const QColor& colour) {
    window->setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window->setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, colour);
    window->setPalette(palette);
    window->setGeometry(area);
    window->show();
  }

  bool ok_ = false;
  QWidget left_;
  QWidget right_;
};

class MainWindowTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AppSettings& settings = AppSettings::Instance();
    settings.SetRecordAudio(3);
    settings.SetRecordResolution(0);  // the screen's own size
    settings.SetHideWhenClose(true);
    settings.SetStartPauseHotKey(kAlt, Qt::Key_9);
    settings.SetStopHotKey(kShift, Qt::Key_0);
    // Key presses reach nobody while the X focus is None, which a window
    // that went away may leave behind.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == 0) XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XCloseDisplay(display);
  }

  void TearDown() override {
    if (window_ && window_->IsRecording()) FinishRecording();
    window_.reset();
    if (!mountPoint_.isEmpty()) QProcess::execute("umount", {"-l", mountPoint_});
  }

  QString Duration() const { return Child<QLabel>("label_duration")->text(); }
  QIcon RecordIcon() const { return Child<QPushButton>("pushButton")->icon(); }
  void ClickRecord() { QTest::mouseClick(Child<QPushButton>("pushButton"), Qt::LeftButton); }
  void ClickStop() { QTest::mouseClick(Child<QPushButton>("pushButton_stop"), Qt::LeftButton); }

  // Start and stop go on off the GUI thread; these wait for them.
  bool WaitForState(RecordingState state, int timeout_ms = 10000) {
    return WaitFor([&] { return window_->RecordState() == state; }, timeout_ms);
  }
  void WaitUntilRecording() { ASSERT_TRUE(WaitForState(RecordingState::Recording)) << "the recording did not start"; }
  void WaitUntilFinished() {
    ASSERT_TRUE(WaitFor([&] { return !window_->IsRecording(); }, 15000)) << "the file was not finished";
  }
  void FinishRecording() {
    window_->StopRecord();
    WaitUntilFinished();
  }

  // A filesystem of the given size mounted as the save folder; false when
  // this machine does not let the test mount one.
  bool MountSmallDisk(int mebibytes) {
    mountPoint_ = folder_.filePath("disk");
    QDir().mkpath(mountPoint_);
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", QString("size=%1m").arg(mebibytes), "tmpfs", mountPoint_}) !=
        0) {
      mountPoint_.clear();
      return false;
    }
    AppSettings::Instance().SetFileSavePath(mountPoint_);
    return true;
  }

  // Fills the small disk until `free` bytes are left for files (exactly,
  // unless a recording writes to it meanwhile).
  void LeaveFree(qint64 free, bool exact = true) {
    const QString filler = mountPoint_ + "/filler";
    QFile::remove(filler);
    const qint64 available = QStorageInfo(mountPoint_).bytesAvailable();
    ASSERT_GE(available, free);
    ASSERT_EQ(QProcess::execute("fallocate", {"-l", QString::number(available - free), filler}), 0);
    if (exact) {
      ASSERT_EQ(QStorageInfo(mountPoint_).bytesAvailable(), free);
    }
  }

  QString mountPoint_;
};

TEST_F(MainWindowTest, RecordPauseResumeStopThroughTheButtons) {
  AppSettings::Instance().SetRecordAudio(0);  // system sound
  MainWindow* window = Open();
  EXPECT_TRUE(SameIcon(RecordIcon(), ":/record.png"));
  EXPECT_FALSE(Child<QPushButton>("pushButton_stop")->isEnabled());

  ClickRecord();
  WaitUntilRecording();
  EXPECT_TRUE(SameIcon(RecordIcon(), ":/pause.png"));
  EXPECT_TRUE(Child<QPushButton>("pushButton_stop")->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return Duration() == "00:00:02"; }, 4000)) << "the time shows " << Duration().toStdString();

  ClickRecord();
  EXPECT_TRUE(window->IsPaused());
  EXPECT_TRUE(SameIcon(RecordIcon(), ":/record.png"));
  const QString paused_at = Duration();
  EXPECT_EQ(paused_at, "00:00:02");
  QTest::qWait(2000);
  EXPECT_EQ(Duration(), paused_at) << "the time went on during the pause";

  ClickRecord();
  EXPECT_FALSE(window->IsPaused());
  EXPECT_TRUE(SameIcon(RecordIcon(), ":/pause.png"));
  ASSERT_TRUE(WaitFor([&] { return Duration() == "00:00:03"; }, 1500));
  QTest::qWait(1200);

  ClickStop();
  EXPECT_FALSE(Child<QPushButton>("pushButton_stop")->isEnabled());
  WaitUntilFinished();
  EXPECT_TRUE(SameIcon(RecordIcon(), ":/record.png"));
  EXPECT_EQ(Duration(), "00:00:00");
  EXPECT_FALSE(Child<QPushButton>("pushButton_stop")->isEnabled());

  // The new recording heads the list, its name open for editing.
  EXPECT_EQ(Child<QListWidget>("listWidget_sidebar")->currentRow(), 1);
  auto* table = Child<QTableView>("tableView");
  ASSERT_GE(table->model()->rowCount(), 1);
  const QString path = window->OutputPath();
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), QFileInfo(path).fileName());
  auto* editor = table->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "no name editor";
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->text(), QFileInfo(path).fileName());
  // The name typed there is the file's once another cell is clicked.
  editor->selectAll();
  QTest::keyClicks(editor, "first take");
  const QRect other_cell = table->visualRect(table->model()->index(0, 2));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, other_cell.center());
  const QString renamed = folder_.filePath("first take.mp4");
  ASSERT_TRUE(QFile::exists(renamed));
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), "first take.mp4");

  // 2.5 s + 2.2 s recorded; the 2 s pause is not in the file.
  EXPECT_NEAR(VideoSeconds(renamed), 4.7, 1.0);
  const MediaSummary media = ProbeMedia(renamed.toStdString());
  ASSERT_EQ(media.streams.size(), 2u) << "system sound was chosen";
  EXPECT_EQ(FfmpegDecodeErrors(renamed.toStdString()), "");
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(", ").toStdString();
}

TEST_F(MainWindowTest, HotKeysStartAndStopWhileTheWindowIsInTheTray) {
  MainWindow* window = Open();
  window->onButtonCloseClicked();
  ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
  EXPECT_TRUE(window->TrayIcon()->isVisible());

  Press("alt+9");
  ASSERT_TRUE(WaitForState(RecordingState::Recording)) << "start/pause hot key";
  QTest::qWait(2000);
  Press("shift+0");
  ASSERT_TRUE(WaitFor([&] { return !window->IsRecording(); }, 15000)) << "stop hot key";
  EXPECT_TRUE(window->isVisible()) << "a stop brings the window back";
  EXPECT_NEAR(VideoSeconds(window->OutputPath()), 2.0, 0.8);
}

TEST_F(MainWindowTest, HotKeysHeldByAnotherProgramAreNamedInAWarning) {
  RivalClient rival;
  rival.Grab(XK_9, Mod1Mask);
  rival.Grab(XK_0, ShiftMask);
  Open();
  ASSERT_TRUE(WaitFor([&] { return boxes_.Texts().size() == 2; }));
  EXPECT_EQ(boxes_.Texts()[0], "Alt+9与系统其他热键有冲突");
  EXPECT_EQ(boxes_.Texts()[1], "Shift+0与系统其他热键有冲突");
  EXPECT_LOOKS_LIKE_REFERENCE(boxes_.FirstPicture(), "message-box");
}

TEST_F(MainWindowTest, MissingSaveFolderThatCannotBeMadeRefusesTheStart) {
  QFile blocker(folder_.filePath("not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  AppSettings::Instance().SetFileSavePath(folder_.filePath("not-a-folder/videos"));
  MainWindow* window = Open();
  ClickRecord();
  EXPECT_FALSE(window->IsRecording());
  EXPECT_EQ(boxes_.Texts(), QStringList{"文件存储路径不存在！"});
  EXPECT_TRUE(SameIcon(RecordIcon(), ":/record.png"));
}

TEST_F(MainWindowTest, StartNeedsTenMebibytesFree) {
  if (!MountSmallDisk(16)) GTEST_SKIP() << "cannot mount a small filesystem here";
  MainWindow* window = Open();

  LeaveFree(kTenMiB - 4096);
  ClickRecord();
  EXPECT_FALSE(window->IsRecording());
  EXPECT_EQ(boxes_.Texts(), QStringList{"磁盘空间不足10M，请清理磁盘!"});
  LeaveFree(kTenMiB);
  ClickRecord();
  EXPECT_TRUE(window->IsRecording()) << "exactly 10 MiB free is enough";
  // The file's first bytes soon take the disk below 10 MiB: the watch
  // stops the recording and says so.
  WaitUntilFinished();
  ASSERT_TRUE(WaitFor([&] { return boxes_.Texts().size() == 2; }));
  EXPECT_EQ(boxes_.Texts()[1], "磁盘不足10M，停止录制");
}

TEST_F(MainWindowTest, FillingTheDiskStopsTheRecordingWithAFinishedFile) {
  if (!MountSmallDisk(16)) GTEST_SKIP() << "cannot mount a small filesystem here";
  MainWindow* window = Open();
  ClickRecord();
  WaitUntilRecording();
  QTest::qWait(1500);
  ClickRecord();  // paused recordings are watched too
  ASSERT_TRUE(window->IsPaused());

  LeaveFree(kTenMiB - 2 * 1024 * 1024, false);
  WaitUntilFinished();
  ASSERT_TRUE(WaitFor([&] { return !boxes_.Texts().isEmpty(); }));
  EXPECT_EQ(boxes_.Texts(), QStringList{"磁盘不足10M，停止录制"});
  EXPECT_EQ(Duration(), "00:00:00");
  const QString path = window->OutputPath();
  EXPECT_TRUE(path.startsWith(mountPoint_));
  EXPECT_NEAR(VideoSeconds(path), 1.5, 0.6);
  EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
}

// Files of the save folder.
QStringList Recordings(const QString& folder) { return QDir(folder).entryList({"*.mp4"}, QDir::Files); }

// Sound that the setting wants and the system lacks (no sound server, or no
// microphone: the default source is a monitor) is told before anything is
// recorded. "确定" records what there is, "取消" records nothing.
TEST_F(MainWindowTest, MissingSoundIsToldBeforeTheRecordingAndItGoesOnOrNot) {
  struct Case {
    const char* name;
    unsigned audio;
    bool noServer;  // otherwise the default source is a monitor: no microphone
    bool goOn;
    const char* text;
    size_t streams;  // of the file; 0: no file
  };
  const Case cases[] = {
      {"no server, go on", 0, true, true, "找不到声音设备（系统声音），将只录制画面", 1},
      {"no server, cancel", 2, true, false, "找不到声音设备，将只录制画面", 0},
      {"no microphone, go on", 1, false, true, "找不到声音设备（麦克风），将只录制画面", 1},
      {"no microphone, cancel", 1, false, false, "找不到声音设备（麦克风），将只录制画面", 0},
      {"no microphone beside system sound", 2, false, true, "找不到麦克风，将录制画面和系统声音", 2},
  };
  const QByteArray server = qgetenv("PULSE_SERVER");
  const bool hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
  MainWindow* window = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings::Instance().SetRecordAudio(c.audio);
    if (c.noServer) {
      qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(folder_.filePath("no-such-server")));
    } else {
      ASSERT_EQ(QProcess::execute("pactl", {"set-default-source", "speaker.monitor"}), 0);
    }
    const int before = boxes_.Texts().size();
    const QStringList filesBefore = Recordings(folder_.path());
    boxes_.AnswerWith(c.goOn);
    ClickRecord();
    ASSERT_TRUE(WaitFor([&] { return boxes_.Texts().size() == before + 1; }, 10000)) << "no box";
    EXPECT_EQ(boxes_.Texts().last(), c.text);
    EXPECT_TRUE(boxes_.Cancellable().last()) << "the box offers 取消";
    if (c.goOn) {
      WaitUntilRecording();
      QTest::qWait(1500);
      FinishRecording();
    } else {
      ASSERT_TRUE(WaitForState(RecordingState::Idle));
      QTest::qWait(500);
      EXPECT_EQ(window->RecordState(), RecordingState::Idle);
      EXPECT_TRUE(SameIcon(RecordIcon(), ":/record.png"));
    }
    if (hadServer) {
      qputenv("PULSE_SERVER", server);
    } else {
      qunsetenv("PULSE_SERVER");
    }
    ASSERT_EQ(QProcess::execute("pactl", {"set-default-source", "mic"}), 0);
    EXPECT_EQ(boxes_.Texts().size(), before + 1) << "no other box: " << boxes_.Texts().join("; ").toStdString();
    const QStringList files = Recordings(folder_.path());
    if (c.streams == 0) {
      EXPECT_EQ(files, filesBefore) << "cancelling recorded nothing";
      continue;
    }
    ASSERT_EQ(files.size(), filesBefore.size() + 1);
    const MediaSummary media = ProbeMedia(window->OutputPath().toStdString());
    ASSERT_EQ(media.streams.size(), c.streams);
    EXPECT_GT(VideoSeconds(window->OutputPath()), 1.0);
    EXPECT_EQ(FfmpegDecodeErrors(window->OutputPath().toStdString()), "");
  }
}

// The save folder deleted during a recording: it ends at once, and the box
// says why.
TEST_F(MainWindowTest, DeletedSaveFolderEndsTheRecordingAndSaysSo) {
  const QString folder = folder_.filePath("videos");
  ASSERT_TRUE(QDir().mkpath(folder));
  AppSettings::Instance().SetFileSavePath(folder);
  MainWindow* window = Open();
  ClickRecord();
  WaitUntilRecording();
  QTest::qWait(1500);
  ASSERT_TRUE(QDir(folder).removeRecursively());
  QElapsedTimer sinceGone;
  sinceGone.start();
  ASSERT_TRUE(WaitFor([&] { return !boxes_.Texts().isEmpty(); }, 10000)) << "no box";
  printf("told %.2f s after the folder went away\n", sinceGone.elapsed() / 1000.0);
  EXPECT_LT(sinceGone.elapsed(), 3000);
  EXPECT_EQ(boxes_.Texts(), QStringList{"录制失败：保存目录已被删除"});
  EXPECT_FALSE(window->IsRecording());
  EXPECT_TRUE(SameIcon(RecordIcon(), ":/record.png"));
}

TEST_F(MainWindowTest, RegionModeRecordsTheChosenRectangleWithAnOutline) {
  MainWindow* window = Open();
  Child<QComboBox>("comboBox_mode")->setCurrentIndex(1);
  {
    LogCapture log;
    auto cancel = CancelRegionDialog();
    ClickRecord();
    EXPECT_TRUE(cancel->ran());
    EXPECT_FALSE(window->IsRecording());
    EXPECT_TRUE(log.Contains("user cancels recording"));
    EXPECT_FALSE(window->RegionOutline()->isVisible());
  }
  QRect chosen;
  int dialogs_seen = 0;
  OnModal confirm([&](QDialog* dialog) {
    // The start/pause hot key while the selection is open starts nothing more.
    window->onHotKeyOfStartPause();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<RegionRecordDialog*>(widget) != nullptr) ++dialogs_seen;
    }
    chosen = static_cast<RegionRecordDialog*>(dialog)->GetSelectedRect();
    dialog->accept();
  });
  ClickRecord();
  EXPECT_TRUE(confirm.ran());
  EXPECT_EQ(dialogs_seen, 1);
  WaitUntilRecording();
  ASSERT_FALSE(chosen.isEmpty());
  EXPECT_TRUE(window->RegionOutline()->isVisible());
  const RegionDisplayDlg* outline = window->RegionOutline();
  EXPECT_TRUE(outline->geometry().contains(chosen));
  EXPECT_TRUE(outline->mask().intersected(chosen.translated(-outline->pos())).isEmpty())
      << "the outline must not cover the recorded area";
  QTest::qWait(1000);
  FinishRecording();
  EXPECT_FALSE(window->RegionOutline()->isVisible());

  const MediaSummary media = ProbeMedia(window->OutputPath().toStdString());
  ASSERT_FALSE(media.streams.empty());
  EXPECT_EQ(media.streams[0].width, chosen.right() - chosen.left());
  EXPECT_EQ(media.streams[0].height, chosen.bottom() - chosen.top());
  // No red frame inside the recording: its border pixels show the desktop.
  const std::vector<DecodedPicture> pictures = DecodeVideo(window->OutputPath().toStdString());
  ASSERT_FALSE(pictures.empty());
  const DecodedPicture& last = pictures.back();
  for (int x = 0; x < last.width; x += 7) {
    const uint8_t* top = last.At(x, 0);
    EXPECT_FALSE(top[0] > 180 && top[1] < 60 && top[2] < 60) << "red at the top edge, x " << x;
  }
}

TEST_F(MainWindowTest, WithTwoMonitorsTheChosenOneIsRecordedAtItsOwnSize) {
  TwoMonitors monitors;
  ASSERT_TRUE(monitors.ok());
  MainWindow* window = Open();
  auto choose = AnswerMonitorChooser(1);
  ClickRecord();
  EXPECT_TRUE(choose->ran());
  WaitUntilRecording();
  QTest::qWait(1000);
  FinishRecording();

  const std::string path = window->OutputPath().toStdString();
  const MediaSummary media = ProbeMedia(path);
  ASSERT_FALSE(media.streams.empty());
  EXPECT_EQ(media.streams[0].width, 640);
  EXPECT_EQ(media.streams[0].height, 1080);
  const std::vector<DecodedPicture> pictures = DecodeVideo(path);
  ASSERT_FALSE(pictures.empty());
  const uint8_t* corner = pictures.back().At(620, 1060);  // beside the main window
  EXPECT_LT(corner[0], 60);
  EXPECT_GT(corner[2], 180) << "the right monitor is blue";
}

TEST_F(MainWindowTest, ScreenLockPausesAndUnlockResumes) {
  MainWindow* window = Open();
  ClickRecord();
  WaitUntilRecording();
  QTest::qWait(300);

  ASSERT_TRUE(SendScreenSaverActive(true));
  ASSERT_TRUE(WaitFor([&] { return window->IsPaused(); }));
  // The window shows a running recording throughout, and the time goes on.
  EXPECT_TRUE(SameIcon(RecordIcon(), ":/pause.png"));
  ASSERT_TRUE(WaitFor([&] { return Duration() == "00:00:02"; }, 2500));

  ASSERT_TRUE(SendScreenSaverActive(false));
  ASSERT_TRUE(WaitFor([&] { return !window->IsPaused(); }));

  // A recording the user paused stays paused across a lock.
  ClickRecord();
  ASSERT_TRUE(window->IsPaused());
  ASSERT_TRUE(SendScreenSaverActive(true));
  QTest::qWait(300);
  ASSERT_TRUE(SendScreenSaverActive(false));
  QTest::qWait(500);
  EXPECT_TRUE(window->IsPaused());
  FinishRecording();
  EXPECT_GT(VideoSeconds(window->OutputPath()), 0.0);
}

// The test desktop has a tray (trayer); test_mainwindow_notray has the
// desktop without one.
TEST_F(MainWindowTest, CloseHidesToTheTrayWithItsMenu) {
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the test desktop has no tray";
  MainWindow* window = Open();
  EXPECT_TRUE(window->TrayIcon()->isVisible()) << "in the tray from the start";
  window->onButtonCloseClicked();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->TrayIcon()->isVisible());
  QStringList texts;
  for (QAction* action : window->TrayMenu()->actions()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{"打开主面板", "开始录制", "停止录制", "退出"}));

  // Where a tray icon would be: low on the screen, room above for the menu.
  QCursor::setPos(1500, 1000);
  ASSERT_TRUE(WaitFor([] { return QCursor::pos() == QPoint(1500, 1000); }));
  window->iconActivated(QSystemTrayIcon::Context);
  ShadowMenu* menu = window->TrayMenu();
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  EXPECT_EQ(menu->geometry().bottom() + 1, 1000) << "the menu sits on the cursor";
  EXPECT_EQ(menu->geometry().left(), 1500);
  EXPECT_LOOKS_LIKE_REFERENCE(menu->grab().toImage(), "tray-menu");
  menu->hide();

  menu->actions()[0]->trigger();  // 打开主面板
  EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, WindowLooksAsDesigned) {
  MainWindow* window = Open();
  EXPECT_EQ(window->size(), QSize(755, 595));
  EXPECT_EQ(window->windowTitle(), "Quillon");
  auto* preview = Child<QLabel>("label_screenshot");
  // The desktop is grabbed in the background; the picture follows.
  ASSERT_TRUE(WaitFor([&] { return !preview->pixmap(Qt::ReturnByValue).isNull(); }, 5000))
      << "no desktop preview";
  // The preview shows whatever the desktop holds, so it is left out.
  const QRect preview_area(preview->mapTo(window, QPoint(0, 0)), preview->size());
  EXPECT_LOOKS_LIKE_REFERENCE(window->grab().toImage(), "main-window", {preview_area});
  Child<QListWidget>("listWidget_sidebar")->setCurrentRow(1);
  EXPECT_LOOKS_LIKE_REFERENCE(window->grab().toImage(), "main-window-list");
}

// Nobody sees the preview of a minimised or hidden window: the desktop is
// not grabbed then.
TEST_F(MainWindowTest, PreviewPausesWhileTheWindowIsMinimisedOrHidden) {
  MainWindow* window = Open();
  auto* preview = window->findChild<DesktopPreview*>();
  ASSERT_NE(preview, nullptr);
  QSignalSpy pictures(preview, &DesktopPreview::pictureReady);
  ASSERT_TRUE(pictures.wait(5000)) << "no preview while shown";
  for (auto away : {+[](MainWindow* w) { w->showMinimized(); }, +[](MainWindow* w) { w->hide(); }}) {
    away(window);
    QTest::qWait(800);  // a grab under way may still come in
    pictures.clear();
    QTest::qWait(1500);
    EXPECT_EQ(pictures.count(), 0) << "grabbed for a window nobody sees";
    window->showNormal();
    ASSERT_TRUE(pictures.wait(5000)) << "no preview once shown again";
  }
}

TEST_F(MainWindowTest, SettingsButtonOpensTheSettingsDialog) {
  MainWindow* window = Open();
  QString opened;
  OnModal close([&](QDialog* dialog) {
    opened = dialog->metaObject()->className();
    window->Activate();  // a second launch meanwhile: both come to the front
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
  });
  window->onButtonSettingsClicked();
  EXPECT_TRUE(close.ran());
  EXPECT_EQ(opened, "SettingsDialog");
}

TEST_F(MainWindowTest, DurationReadsHoursMinutesSeconds) {
  MainWindow* window = Open();
  RecordingProgress progress;
  progress.elapsedSeconds = 3725;
  window->onProgress(progress);
  EXPECT_EQ(Duration(), "01:02:05");
}

TEST_F(MainWindowTest, ChosenSoundAndQualityAreStored) {
  Open();
  Child<QComboBox>("comboBox_audio")->setCurrentIndex(2);
  Child<QComboBox>("comboBox_img")->setCurrentIndex(3);
  EXPECT_EQ(AppSettings::Instance().GetRecordAudio(), 2u);
  EXPECT_EQ(AppSettings::Instance().GetRecordResolution(), 3u);
  window_.reset();
  Open();
  EXPECT_EQ(Child<QComboBox>("comboBox_audio")->currentText(), "麦和系统声音");
  EXPECT_EQ(Child<QComboBox>("comboBox_img")->currentText(), "标清");
}

// The session manager asks to commit data for a plain session save and
// before a log-out the user may still cancel: the recording is finished
// there and then, and the program goes on running.
TEST_F(MainWindowTest, CommitDataRequestFinishesTheRecordingAndTheProgramStays) {
  auto* manager = qApp->findChild<QSessionManager*>();
  if (manager == nullptr) GTEST_SKIP() << "this Qt has no session manager";
  MainWindow* window = Open();
  ClickRecord();
  ASSERT_TRUE(window->IsRecording());
  QElapsedTimer since_start;
  since_start.start();
  QObject timers;  // the timers go with the test
  bool stayed = false;
  bool recording_after_commit = true;
  double commit_at = 0;
  QTimer::singleShot(2000, &timers, [&] {
    commit_at = since_start.elapsed() / 1000.0;
    emit qApp->commitDataRequest(*manager);
    QTimer::singleShot(1500, &timers, [&] {
      stayed = true;
      recording_after_commit = window->IsRecording();
      QCoreApplication::quit();
    });
  });
  QApplication::exec();
  EXPECT_TRUE(stayed) << "the program quit on a commit-data request";
  EXPECT_FALSE(recording_after_commit);
  WaitUntilFinished();
  EXPECT_EQ(Duration(), "00:00:00");
  EXPECT_TRUE(SameIcon(RecordIcon(), ":/record.png"));
  // Finished at the request, not at the quit 1.5 s later.
  EXPECT_NEAR(VideoSeconds(window->OutputPath()), commit_at, 0.7);
  EXPECT_EQ(FfmpegDecodeErrors(window->OutputPath().toStdString()), "");

  // Still working: the next recording starts and stops as ever.
  const QString first = window->OutputPath();
  ClickRecord();
  WaitUntilRecording();
  QTest::qWait(500);
  FinishRecording();
  EXPECT_NE(window->OutputPath(), first);
  EXPECT_GT(VideoSeconds(window->OutputPath()), 0.0);
}

// The real end of the session (SIGTERM as at shutdown, the Quit event Qt
// sends for the session manager's final "die") finishes the recording and
// ends the event loop.
TEST_F(MainWindowTest, TheSessionsRealEndFinishesTheRecordingAndQuits) {
  const struct {
    const char* how;
    std::function<void()> act;
  } cases[] = {
      {"SIGTERM", [] { ASSERT_EQ(raise(SIGTERM), 0); }},
      {"session manager's die",
       [] {
         QEvent quit(QEvent::Quit);
         QCoreApplication::sendEvent(qApp, &quit);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    MainWindow* window = Open();
    ClickRecord();
    ASSERT_TRUE(window->IsRecording());
    QElapsedTimer since_start;
    since_start.start();
    QObject timers;
    bool timed_out = false;
    double end_at = 0;
    QTimer::singleShot(2000, &timers, [&] {
      end_at = since_start.elapsed() / 1000.0;
      c.act();
    });
    QTimer::singleShot(20000, &timers, [&] {
      timed_out = true;
      QCoreApplication::quit();
    });
    QApplication::exec();
    EXPECT_FALSE(timed_out) << "the program did not quit";
    EXPECT_FALSE(window->IsRecording());
    EXPECT_NEAR(VideoSeconds(window->OutputPath()), end_at, 0.7);
    EXPECT_EQ(FfmpegDecodeErrors(window->OutputPath().toStdString()), "");
    window_.reset();
  }
}

// The chooser offers "确定" only with a tile selected; confirmed with one,
// that monitor is recorded.
TEST_F(MainWindowTest, ChooserOkNeedsATileAndRecordsTheChosenMonitor) {
  TwoMonitors monitors;
  ASSERT_TRUE(monitors.ok());
  MainWindow* window = Open();
  bool ok_enabled_without_tile = true;
  bool open_after_refused_ok = false;
  OnModal choose([&](QDialog* dialog) {
    auto* tiles = dialog->findChild<QListWidget*>();
    auto* ok = dialog->findChild<QPushButton*>("pushButton");
    ASSERT_TRUE(tiles && ok);
    const QRect first = tiles->visualItemRect(tiles->item(0));
    QTest::mouseClick(tiles->viewport(), Qt::LeftButton, Qt::ControlModifier, first.center());
    ok_enabled_without_tile = ok->isEnabled();
    QTest::mouseClick(ok, Qt::LeftButton);
    QTest::qWait(50);
    open_after_refused_ok = dialog->isVisible();
    const QRect second = tiles->visualItemRect(tiles->item(1));
    QTest::mouseClick(tiles->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  ClickRecord();
  EXPECT_TRUE(choose.ran());
  EXPECT_FALSE(ok_enabled_without_tile);
  EXPECT_TRUE(open_after_refused_ok);
  ASSERT_TRUE(window->IsRecording());
  QTest::qWait(800);
  FinishRecording();
  const MediaSummary media = ProbeMedia(window->OutputPath().toStdString());
  ASSERT_FALSE(media.streams.empty());
  EXPECT_EQ(media.streams[0].width, 640);
  EXPECT_EQ(media.streams[0].height, 1080);
}

// Runs last: the application's event loop ends here.
TEST_F(MainWindowTest, QuitFromTheTrayFinishesTheRecording) {
  MainWindow* window = Open();
  ClickRecord();
  WaitUntilRecording();
  QAction* quit = window->TrayMenu()->actions().value(3);
  ASSERT_NE(quit, nullptr);
  ASSERT_EQ(quit->text(), "退出");
  QTimer::singleShot(2000, quit, &QAction::trigger);
  QTimer::singleShot(20000, qApp, &QCoreApplication::quit);  // in case it never quits
  QApplication::exec();
  EXPECT_FALSE(window->IsRecording());
  EXPECT_NEAR(VideoSeconds(window->OutputPath()), 2.0, 0.8);
  EXPECT_EQ(FfmpegDecodeErrors(window->OutputPath().toStdString()), "");
}

}  // namespace
