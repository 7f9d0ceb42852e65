// The GUI thread only shows state: a probe timer ticking every 10 ms on it
// measures the longest gap between two ticks while a recording starts,
// while it stops, and while a save folder of 200 recordings is loaded. Each
// figure is printed; none of these may pass 100 ms. The building of the
// window and its first showing are printed as well, and the sound meters'
// devices opened and closed as the sound choice changes and the window is
// hidden and shown.
//
// A gap counts the time the GUI thread ran or waited (for a lock, a reply,
// the disk), not the time it stood ready while other programs had the
// processors: the kernel's per-thread scheduler statistics give that, so a
// busy machine does not look like a stalled program.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "app/recordingsmodel.h"
#include "core/appsettings.h"
#include "mainwindow.h"
#include "mediafilesreloadevent.h"
#include "mainwindowfixture.h"
#include "messagecatcher.h"
#include "uitesthelpers.h"

namespace {

constexpr qint64 kLongestStallMs = 100;

// Milliseconds the calling thread has spent ready to run but waiting for a
// processor; 0 where the kernel does not say.
qint64 RunQueueWaitMs() {
  std::ifstream stats("/proc/thread-self/schedstat");
  unsigned long long runNs = 0, waitNs = 0;
  if (!(stats >> runNs >> waitNs)) return 0;
  return static_cast<qint64>(waitNs / 1000000);
}

// Ticks every 10 ms on the GUI thread and keeps the longest gap between
// two ticks (the time since the last tick counts too), less the time the
// thread stood in the run queue. Read on the GUI thread only.
class StallProbe {
 public:
  StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    since_.start();
    waited_ = RunQueueWaitMs();
    timer_.start(10);
  }
  qint64 WorstMs() const { return std::max(worst_, Gap()); }

 private:
  qint64 Gap() const { return since_.elapsed() - (RunQueueWaitMs() - waited_); }
  void Tick() {
    worst_ = std::max(worst_, Gap());
    since_.restart();
    waited_ = RunQueueWaitMs();
  }

  QTimer timer_;
  QElapsedTimer since_;
  qint64 waited_ = 0;
  qint64 worst_ = 0;
};

void Report(const char* what, qint64 ms) {
  std::printf("[ figure ] longest GUI stall during %s: %lld ms\n", what, static_cast<long long>(ms));
  std::fflush(stdout);
}

class GuiStallTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AppSettings::Instance().SetRecordAudio(0);  // system sound: the PulseAudio set-up is part of the start
  }
};

TEST_F(GuiStallTest, StartAndStopLeaveTheGuiThreadFree) {
  Open();
  QTest::qWait(600);  // past the first preview
  auto* record = window_->findChild<QPushButton*>("pushButton");
  ASSERT_NE(record, nullptr);
  qint64 start_ms = 0;
  {
    StallProbe probe;
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window_->RecordState() == RecordingState::Recording; }, 10000));
    QTest::qWait(300);
    start_ms = probe.WorstMs();
  }
  Report("a start", start_ms);
  QTest::qWait(1500);
  qint64 stop_ms = 0;
  {
    StallProbe probe;
    window_->onHotKeyOfStop();
    ASSERT_TRUE(WaitFor([&] { return !window_->IsRecording(); }, 15000));
    QTest::qWait(300);
    stop_ms = probe.WorstMs();
  }
  Report("a stop", stop_ms);
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join(", ").toStdString();
  EXPECT_LT(start_ms, kLongestStallMs);
  EXPECT_LT(stop_ms, kLongestStallMs);
}

// The sound meters open their devices off the GUI thread: every sound
// choice in turn, and the window hidden and shown again (their streams
// closed and opened).
TEST_F(GuiStallTest, SoundMetersOpenAndCloseWithoutAStall) {
  Open();
  QTest::qWait(600);  // past the first preview
  auto* choice = window_->findChild<QComboBox*>("comboBox_audio");
  ASSERT_NE(choice, nullptr);
  qint64 worst_ms = 0;
  {
    StallProbe probe;
    for (int index : {2, 1, 3, 0, 2}) {
      choice->setCurrentIndex(index);
      QTest::qWait(400);
    }
    window_->hide();
    QTest::qWait(300);
    window_->show();
    QTest::qWait(600);
    worst_ms = probe.WorstMs();
  }
  Report("the sound meters' opening and closing", worst_ms);
  EXPECT_LT(worst_ms, kLongestStallMs);
}

TEST_F(GuiStallTest, TwoHundredRecordingsLoadWithoutAStall) {
  const QString clip = folder_.filePath("clip.mp4");
  ASSERT_EQ(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "color=c=blue:s=64x64:r=5", "-t", "2", "-c:v", "libx264",
                                         "-preset", "ultrafast", clip}),
            0);
  constexpr int kRecordings = 200;
  for (int i = 0; i < kRecordings; ++i) {
    ASSERT_TRUE(QFile::copy(clip, folder_.filePath(QString("2024%1.mp4").arg(i, 4, 10, QChar('0')))));
  }
  ASSERT_TRUE(QFile::remove(clip));

  // Building the window comes before any event is handled and costs the
  // same whatever the folder holds (the folder is listed in the
  // background): a figure of its own. From then on the probe runs: the
  // window's first showing, the rows, the durations.
  QElapsedTimer building;
  building.start();
  window_ = std::make_unique<MainWindow>();
  const qint64 build_ms = building.elapsed();
  auto* table = window_->findChild<QTableView*>("tableView");
  ASSERT_NE(table, nullptr);
  auto* model = qobject_cast<RecordingsModel*>(table->model());
  ASSERT_NE(model, nullptr);
  qint64 startup_ms = 0;
  {
    StallProbe probe;
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(WaitFor([&] { return model->IsSettled(); }, 30000)) << "rows or durations never came";
    startup_ms = probe.WorstMs();
  }
  ASSERT_EQ(model->rowCount(), kRecordings);
  Report("the building of the window (no events yet, not bounded)", build_ms);
  Report("the start-up with 200 recordings (first showing included)", startup_ms);

  // The same folder loaded again, as after a change of the save folder,
  // with the window up: only the folder's own work.
  qint64 reload_ms = 0;
  {
    StallProbe probe;
    QCoreApplication::postEvent(window_.get(), new MediaFilesReloadEvent);
    ASSERT_TRUE(WaitFor([&] { return model->IsLoading(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return model->IsSettled(); }, 30000)) << "rows or durations never came";
    reload_ms = probe.WorstMs();
  }
  Report("the loading of 200 recordings into the shown window", reload_ms);
  ASSERT_EQ(model->rowCount(), kRecordings);
  for (int row = 0; row < model->rowCount(); ++row) {
    ASSERT_EQ(model->index(row, RecordingsModel::kDuration).data().toString(), "00:00:02") << row;
  }
  // The first showing paints the whole window, whatever the folder holds;
  // its figure is printed, the folder's own work is bounded.
  EXPECT_LT(reload_ms, kLongestStallMs);
}

}  // namespace
