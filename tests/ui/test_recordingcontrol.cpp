// Recordings that go wrong, seen from the main window: an encoder that
// cannot start or fails during the recording, a file that can no longer be
// written. Each ends with a box that names the reason, the controls back
// at "not recording" and the file in the list. And a recording that ends
// after the save folder changed is listed, played, renamed and deleted as
// the file it really is.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <iostream>
#include <memory>

#include "capture/portal/fakecastsource.h"
#include "capture/portal/fakeportal.h"
#include "app/recordingcontroller.h"
#include "capture/screenbackend.h"
#include "core/appsettings.h"
#include "engine/framequeue.h"
#include "engine/video/x264encoder.h"
#include "mainwindow.h"
#include "mainwindowfixture.h"
#include "mediafilesreloadevent.h"
#include "messagecatcher.h"
#include "support/logcapture.h"
#include "support/mediaprobe.h"
#include "support/waylanddesktop.h"
#include "uitesthelpers.h"
#include "urlrecorder.h"

namespace {

// The software encoder, made to fail: at set-up, or once it has encoded a
// number of pictures; from then on it drops what it is given, as a broken
// encoder would.
class FailingEncoder : public X264Encoder {
 public:
  static std::atomic<uint64_t> framesAtFailure;

  explicit FailingEncoder(uint64_t fail_after) : failAfter_(fail_after) {}

  int Init(int width, int height, AVRational frameRate, int quality, int keyFrameSeconds) override {
    if (failAfter_ == 0) return 4;  // "open failed"
    return X264Encoder::Init(width, height, frameRate, quality, keyFrameSeconds);
  }

 protected:
  void Run() override {
    if (!failed_) X264Encoder::Run();
    if (!failed_ && EncodedFrames() >= failAfter_) {
      failed_ = true;
      framesAtFailure = EncodedFrames();
      if (errorCallback) errorCallback(-1);
    }
    if (!failed_) return;
    FrameHeader header;
    while (queue_.Next(&header) != nullptr) queue_.ReleaseOldest();
  }

 private:
  const uint64_t failAfter_;
  bool failed_ = false;
};

std::atomic<uint64_t> FailingEncoder::framesAtFailure{0};

// The software encoder, but no picture it is given gets into the file (it
// is let go unencoded, silently): a recording stopped before its first
// picture reached the encoder.
class PictureSwallowingEncoder : public X264Encoder {
 protected:
  void Run() override {
    FrameHeader header;
    while (queue_.Next(&header) != nullptr) queue_.ReleaseOldest();
  }
};

// A window of changing noise: a recording of it writes a lot at once.
class NoiseWindow : public QWidget {
 public:
  NoiseWindow() : picture_(320, 240, QImage::Format_RGB32) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    setGeometry(1500, 700, 320, 240);
    connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    timer_.start(40);
    show();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    auto* pixel = reinterpret_cast<quint32*>(picture_.bits());
    for (int i = 0; i < picture_.width() * picture_.height(); ++i) {
      seed_ = seed_ * 1664525u + 1013904223u;
      pixel[i] = seed_;
    }
    QPainter(this).drawImage(0, 0, picture_);
  }

 private:
  QImage picture_;
  QTimer timer_;
  quint32 seed_ = 1;
};

class RecordingControlTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AppSettings& settings = AppSettings::Instance();
    settings.SetRecordAudio(3);
    QDesktopServices::setUrlHandler("file", &urls_, "open");
  }

  void TearDown() override {
    MainWindowFixture::TearDown();
    SetVideoEncoderFactory(nullptr);
    QDesktopServices::unsetUrlHandler("file");
  }

  void ClickRecord() { QTest::mouseClick(Child<QPushButton>("pushButton"), Qt::LeftButton); }

  bool WaitForState(RecordingState state, int timeout_ms = 10000) {
    return WaitFor([&] { return window_->RecordState() == state; }, timeout_ms);
  }

  // The box that ends a failed recording, and the window back at "not
  // recording" with the file on top of the list; or, when nothing had
  // been recorded (fileLeft false), with no file and no row.
  void ExpectEndedWith(const QString& text, bool fileLeft = true) {
    ASSERT_TRUE(WaitFor([&] { return !boxes_.Texts().isEmpty(); }, 15000)) << "no message box";
    EXPECT_EQ(boxes_.Texts(), QStringList{text});
    EXPECT_FALSE(window_->IsRecording());
    EXPECT_FALSE(Child<QPushButton>("pushButton_stop")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("pushButton")->isEnabled());
    const QImage icon = Child<QPushButton>("pushButton")->icon().pixmap(70, 70).toImage();
    EXPECT_EQ(icon, QIcon(":/record.png").pixmap(70, 70).toImage());
    EXPECT_EQ(Child<QLabel>("label_duration")->text(), "00:00:00");
    auto* table = Child<QTableView>("tableView");
    if (!fileLeft) {
      EXPECT_FALSE(QFileInfo::exists(window_->OutputPath())) << "a file with nothing in it was left";
      EXPECT_EQ(table->model()->rowCount(), 0);
      return;
    }
    ASSERT_GE(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), QFileInfo(window_->OutputPath()).fileName());
  }

  // Records through the fake portal, whose stream is a fake cast source
  // of `frames` pictures on the Wayland test desktop's PipeWire (skips
  // without it); closes the portal's session after `closeAfterMs` unless
  // negative. The box that ends it must say `text`, and the recording
  // controller must have ended it by its failure path, logging `logged`;
  // *tookMs: from the close (or the start) to the box. fileLeft: as for
  // ExpectEndedWith.
  void RecordThroughFakeCast(int frames, int closeAfterMs, const QString& text, const std::string& logged,
                             int64_t* tookMs, bool fileLeft = true) {
    std::string why;
    const QProcessEnvironment desktop = WaylandDesktopEnvironment(&why);
    if (desktop.isEmpty()) GTEST_SKIP() << why << " (its PipeWire carries the fake cast)";
    PrivateSessionBus bus;
    if (!bus.Start(&why)) GTEST_SKIP() << "no private session bus: " << why;
    FakeCastSource source;
    ASSERT_TRUE(source.Start(desktop, 640, 480, 0x3070c0, frames, &why)) << why;
    ASSERT_TRUE(bus.StartPortal(QJsonObject{{"version", 4},
                                            {"node", static_cast<int>(source.Node())},
                                            {"pipewire_socket", source.PipeWireSocket()}},
                                &why))
        << why;
    ASSERT_TRUE(SetScreenBackend(ScreenBackend::Portal));
    LogCapture log;
    Open();
    ClickRecord();
    const bool recording = WaitForState(RecordingState::Recording);
    QElapsedTimer clock;
    clock.start();
    if (recording && closeAfterMs >= 0) {
      QTest::qWait(closeAfterMs);
      clock.restart();
      bus.CloseSessions();
    }
    const bool boxed = WaitFor([&] { return !boxes_.Texts().isEmpty(); }, 15000);
    *tookMs = clock.elapsed();
    SetScreenBackend(ScreenBackend::Auto);
    ASSERT_TRUE(recording) << "the recording did not start";
    ASSERT_TRUE(boxed) << "no message box";
    ExpectEndedWith(text, fileLeft);
    EXPECT_TRUE(log.Contains("the recording ends: " + logged)) << "not through the controller's failure path";
  }

  // Clicks and hot keys while a recording starts: a second start begins
  // nothing, a stop ends the recording as soon as it runs, quietly (the user
  // stopped it), the controls back at "not recording". What it leaves plays:
  // a file whose pictures decode, listed on top; or, when no picture had
  // reached the file yet, no file and no row.
  void StopWhileStarting(bool* kept) {
    MainWindow* window = window_.get();
    ClickRecord();
    ASSERT_EQ(window->RecordState(), RecordingState::Starting);
    ClickRecord();
    window->onHotKeyOfStartPause();
    window->onHotKeyOfStop();
    EXPECT_EQ(window->RecordState(), RecordingState::Stopping);
    ASSERT_TRUE(WaitFor([&] { return !window->IsRecording(); }, 15000)) << "the file was not finished";
    EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(", ").toStdString();
    EXPECT_EQ(Child<QLabel>("label_duration")->text(), "00:00:00");
    EXPECT_FALSE(Child<QPushButton>("pushButton_stop")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("pushButton")->isEnabled());
    const QStringList files = QDir(folder_.path()).entryList({"*.mp4"}, QDir::Files);
    auto* table = Child<QTableView>("tableView");
    *kept = !files.isEmpty();
    if (!*kept) {
      EXPECT_EQ(table->model()->rowCount(), 0) << "a row for a file that is not there";
      return;
    }
    ASSERT_EQ(files.size(), 1);
    const std::string path = window->OutputPath().toStdString();
    EXPECT_EQ(files[0], QFileInfo(window->OutputPath()).fileName());
    const MediaSummary media = ProbeMedia(path);
    EXPECT_GT(media.durationSeconds, 0.0) << "the file says it lasts nothing";
    EXPECT_GE(DecodeVideo(path).size(), 1u) << "no picture of the file decodes";
    EXPECT_EQ(FfmpegDecodeErrors(path), "");
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), files[0]);
  }

  UrlRecorder urls_;
};

TEST_F(RecordingControlTest, EncoderThatCannotStartIsNamedAndNothingRuns) {
  SetVideoEncoderFactory([] { return std::make_unique<FinalEncoder<FailingEncoder>>(uint64_t{0}); });
  MainWindow* window = Open();
  ClickRecord();
  ASSERT_TRUE(WaitFor([&] { return !boxes_.Texts().isEmpty(); }, 15000)) << "no message box";
  EXPECT_EQ(boxes_.Texts(), QStringList{"录制失败：视频编码出错"});
  EXPECT_FALSE(window->IsRecording());
  EXPECT_FALSE(Child<QPushButton>("pushButton_stop")->isEnabled());
  EXPECT_EQ(Child<QLabel>("label_duration")->text(), "00:00:00");
}

// On a desktop that asks before the screen is shared (the desktop portal),
// declining is the user's choice: the start ends without a box, the
// controls back at "not recording", and no file.
TEST_F(RecordingControlTest, DeclinedScreenShareEndsTheStartQuietly) {
  MainWindow* window = Open();
  PrivateSessionBus bus;
  std::string error;
  if (!bus.Start(&error)) GTEST_SKIP() << "no private session bus: " << error;
  ASSERT_TRUE(bus.StartPortal(QJsonObject{{"version", 4}, {"responses", QJsonObject{{"SelectSources", 1}}}}, &error))
      << error;
  ASSERT_TRUE(SetScreenBackend(ScreenBackend::Portal));
  LogCapture log;
  ClickRecord();
  const bool cancelled = WaitFor([&] { return log.Contains("user cancels recording"); }, 15000);
  SetScreenBackend(ScreenBackend::Auto);
  ASSERT_TRUE(cancelled) << "the start was not cancelled";
  ASSERT_TRUE(WaitForState(RecordingState::Idle));
  QTest::qWait(500);  // a box would be up by now
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(" | ").toStdString();
  EXPECT_FALSE(window->IsRecording());
  EXPECT_TRUE(Child<QPushButton>("pushButton")->isEnabled());
  EXPECT_FALSE(QFile::exists(window->OutputPath()));
  EXPECT_EQ(bus.Calls("SelectSources").size(), 1u);
}

// The user stops sharing the screen (the portal closes the session): the
// recording ends within 2 s with its box, the file up to there.
TEST_F(RecordingControlTest, ScreenShareStoppedDuringTheRecordingEndsItWithItsBox) {
  int64_t took = 0;
  RecordThroughFakeCast(-1, 2000, "录制已停止：屏幕共享已结束", "the screen sharing ended", &took);
  if (IsSkipped() || HasFatalFailure()) return;
  printf("[ figures ] the box came %lld ms after the portal closed the session\n", static_cast<long long>(took));
  EXPECT_LE(took, 2000);
  const auto pictures = DecodeVideo(window_->OutputPath().toStdString());
  ASSERT_FALSE(pictures.empty());
  EXPECT_GT(pictures.back().seconds, 1.0) << "the file holds the recording up to the end of the share";
}

// A cast that never sends a picture ends 5 s after the start with its box.
TEST_F(RecordingControlTest, ScreenShareWithoutAPictureEndsTheRecordingWithItsBox) {
  int64_t took = 0;
  // No picture and no sound came: no file is left, nor a row.
  RecordThroughFakeCast(0, -1, "录制失败：共享的屏幕没有送来画面",
                        "the shared screen sent no picture within 5 s of the start", &took, false);
  if (IsSkipped() || HasFatalFailure()) return;
  printf("[ figures ] the box came %lld ms after the recording started\n", static_cast<long long>(took));
  EXPECT_GE(took, 4500);
  EXPECT_LE(took, 7000);
}

TEST_F(RecordingControlTest, EncoderFailureEndsTheRecordingWithAFileUpToIt) {
  const uint64_t kFailAfter = 30;
  SetVideoEncoderFactory([kFailAfter] { return std::make_unique<FinalEncoder<FailingEncoder>>(kFailAfter); });
  FailingEncoder::framesAtFailure = 0;
  LogCapture log;
  Open();
  ClickRecord();
  ASSERT_TRUE(WaitForState(RecordingState::Recording));
  ExpectEndedWith("录制失败：视频编码出错");
  EXPECT_TRUE(log.Contains("recording failed: the video encoder failed"));

  // Everything encoded before the failure is in the file, and it decodes.
  const std::string path = window_->OutputPath().toStdString();
  EXPECT_GE(FailingEncoder::framesAtFailure.load(), kFailAfter);
  EXPECT_EQ(DecodeVideo(path).size(), FailingEncoder::framesAtFailure.load());
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
}

// Writes beyond a size limit fail (EFBIG) while the disk keeps its room,
// so the low-disk watch does not step in first.
TEST_F(RecordingControlTest, WriteFailureEndsTheRecordingAndSaysSo) {
  NoiseWindow noise;
  Open();
  ClickRecord();
  ASSERT_TRUE(WaitForState(RecordingState::Recording));
  LogCapture log;
  signal(SIGXFSZ, SIG_IGN);
  rlimit normal{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &normal), 0);
  rlimit small = normal;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ended = WaitFor([&] { return !boxes_.Texts().isEmpty(); }, 15000);
  setrlimit(RLIMIT_FSIZE, &normal);
  ASSERT_TRUE(ended) << "no message box";
  ExpectEndedWith("录制失败：无法写入文件");
  EXPECT_TRUE(log.Contains("recording failed: writing the file failed"));
  // The file stops where the writes failed; its index, written at the end,
  // could not be written either.
  EXPECT_GT(QFileInfo(window_->OutputPath()).size(), 0);
}

// A filesystem that does not tell its free space (a tmpfs without a size
// limit reports no blocks at all): the start is not refused and the
// recording is not stopped for it.
TEST_F(RecordingControlTest, UnknownFreeSpaceNeitherRefusesNorStopsARecording) {
  const QString disk = folder_.filePath("unsized");
  QDir().mkpath(disk);
  if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=0", "tmpfs", disk}) != 0) {
    GTEST_SKIP() << "cannot mount a filesystem here";
  }
  AppSettings::Instance().SetFileSavePath(disk);
  LogCapture log;
  MainWindow* window = Open();
  ClickRecord();
  ASSERT_TRUE(WaitForState(RecordingState::Recording));
  QTest::qWait(1500);  // three rounds of the low-disk watch
  EXPECT_EQ(window->RecordState(), RecordingState::Recording);
  window->StopRecord();
  ASSERT_TRUE(WaitFor([&] { return !window->IsRecording(); }, 15000));
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(", ").toStdString();
  EXPECT_EQ(log.Count("cannot be read, it is not watched"), 1u);
  EXPECT_GT(DecodeVideo(window->OutputPath().toStdString()).size(), 0u);
  window_.reset();
  QProcess::execute("umount", {"-l", disk});
}

TEST_F(RecordingControlTest, StopWhileStartingFinishesTheRecordingOnceItRuns) {
  MainWindow* window = Open();
  bool kept = false;
  StopWhileStarting(&kept);
  std::cout << (kept ? "the first pictures reached the file" : "no picture reached the file") << std::endl;
}

// Stopped before any picture reached the encoder: no file is left, the
// list stays empty, and later the folder is gone through as ever (nothing
// there to finish).
TEST_F(RecordingControlTest, StopBeforeTheFirstPictureLeavesNoFile) {
  SetVideoEncoderFactory([] { return std::make_unique<FinalEncoder<PictureSwallowingEncoder>>(); });
  LogCapture log;
  MainWindow* window = Open();
  bool kept = true;
  StopWhileStarting(&kept);
  EXPECT_FALSE(kept) << "a file without a picture was left";
  EXPECT_TRUE(log.Contains("stopped before anything was recorded"));
  EXPECT_TRUE(QDir(folder_.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty())
      << QDir(folder_.path()).entryList(QDir::Files).join(", ").toStdString();
}

// While the user is asked about missing sound nothing runs: a stop (the
// stop hot key) ends the start as a cancel, and the late answer does
// nothing; a quit waits for nothing.
TEST_F(RecordingControlTest, StopWhileAskedAboutMissingSoundCancelsTheStart) {
  const QByteArray server = qgetenv("PULSE_SERVER");
  const bool hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(folder_.filePath("no-such-server")));
  RecordSettings settings;
  settings.recordAudio = 0;  // system sound
  RecordOptions options;
  options.outputPath = folder_.filePath("asked.mp4").toStdString();
  for (bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "stop");
    RecordingController controller;
    QSignalSpy asked(&controller, &RecordingController::soundMissing);
    QSignalSpy failed(&controller, &RecordingController::startFailed);
    QSignalSpy started(&controller, &RecordingController::started);
    ASSERT_TRUE(controller.Start(options, settings));
    ASSERT_TRUE(asked.wait(10000)) << "not asked";
    EXPECT_EQ(asked.first().at(0).value<MissingSound>().systemSound, true);
    EXPECT_EQ(controller.State(), RecordingState::Starting);
    if (quit) {
      controller.StopAndWait();
    } else {
      controller.Stop();
      ASSERT_EQ(failed.size(), 1);
      EXPECT_EQ(failed.first().at(0).value<RecordFailure>(), RecordFailure::Cancelled);
    }
    EXPECT_EQ(controller.State(), RecordingState::Idle);
    controller.ContinueStart();  // the box answered late
    QTest::qWait(1000);
    EXPECT_EQ(started.size(), 0);
    EXPECT_EQ(controller.State(), RecordingState::Idle);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(options.outputPath)));
  }
  if (hadServer) {
    qputenv("PULSE_SERVER", server);
  } else {
    qunsetenv("PULSE_SERVER");
  }
}

// The settings dialog moved the save folder while a recording ran: the list
// shows the new folder, and the recording joins it as the file it is.
TEST_F(RecordingControlTest, RecordingFinishedAfterTheFolderChangedActsOnItsFile) {
  QTemporaryDir other;
  QFile(other.filePath("elsewhere.mp4")).open(QIODevice::WriteOnly);
  QTest::qWait(1100);  // the recording is the newer file
  MainWindow* window = Open();
  ClickRecord();
  ASSERT_TRUE(WaitForState(RecordingState::Recording));
  const QString recorded = window->OutputPath();
  ASSERT_TRUE(recorded.startsWith(folder_.path()));
  AppSettings::Instance().SetFileSavePath(other.path());
  QCoreApplication::postEvent(window, new MediaFilesReloadEvent);
  QTest::qWait(1200);
  window->StopRecord();
  ASSERT_TRUE(WaitFor([&] { return !window->IsRecording(); }, 15000));

  auto* table = Child<QTableView>("tableView");
  ASSERT_EQ(table->model()->rowCount(), 2);
  ASSERT_EQ(table->model()->index(0, 0).data().toString(), QFileInfo(recorded).fileName());
  // The name editor the stop opened: a new name goes to the recorded file.
  auto* editor = table->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "kept");
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(1, 2)).center());
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(", ").toStdString();
  const QString renamed = folder_.filePath("kept.mp4");
  ASSERT_TRUE(QFile::exists(renamed));
  EXPECT_FALSE(QFile::exists(other.filePath("kept.mp4")));
  EXPECT_GT(DecodeVideo(renamed.toStdString()).size(), 0u);

  table->selectRow(0);
  window->onPlay();
  ASSERT_EQ(urls_.opened.size(), 1);
  EXPECT_EQ(urls_.opened[0], QUrl::fromLocalFile(renamed));
  // Delete asks (the catcher answers "确定") and moves the file to a trash
  // of the test's own.
  QTemporaryDir data_home;
  const QByteArray saved_data_home = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", data_home.path().toUtf8());
  table->selectRow(0);
  window->onDelete();
  if (saved_data_home.isNull()) {
    qunsetenv("XDG_DATA_HOME");
  } else {
    qputenv("XDG_DATA_HOME", saved_data_home);
  }
  EXPECT_TRUE(boxes_.Texts().contains("确定删除“kept.mp4”吗？")) << boxes_.Texts().join(", ").toStdString();
  EXPECT_FALSE(QFile::exists(renamed));
  EXPECT_TRUE(QFile::exists(other.filePath("elsewhere.mp4")));
}

}  // namespace

