// quillon.exe, the Windows build of the program, under Wine on the test
// desktop, driven through its window with xdotool: a recording started and
// stopped with the window's buttons lands in a save folder whose path is in
// Chinese, with the microphone's tone in it; a second start wakes the first
// and exits, and a killed first instance does not block the next one; the
// two default hot keys start and stop a recording; a log-off while recording
// is answered only once the file is finished; the record page's microphone
// meter fills while a tone plays into the virtual microphone (WASAPI
// through winepulse) and empties in silence.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "capture/pulse/pulsetestsupport.h"
#include "support/mediaprobe.h"
#include "support/signal.h"
#include "ui/referencepicture.h"

namespace {

QString WindowsBin() { return qEnvironmentVariable("QUILLON_WINDOWS_BIN"); }

QString WinePath(const QString& path) { return "Z:" + QDir::toNativeSeparators(path).replace('/', '\\'); }

// Output of a command run to its end within timeoutMs; empty on failure.
QString Output(const QString& program, const QStringList& args, int timeoutMs = 30000, int* exitCode = nullptr) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    if (exitCode != nullptr) *exitCode = -1;
    return QString();
  }
  if (exitCode != nullptr) *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

// The program's main window (its X window under Wine); 0 when not shown.
QString MainWindowId() { return Output("xdotool", {"search", "--onlyvisible", "--name", "^Quillon$"}).section('\n', 0, 0); }

// Clicks at (x, y) inside the window.
void ClickIn(const QString& window, int x, int y) {
  Output("xdotool", {"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"});
}

// What the window shows now, without the pointer; null on failure.
QImage Screenshot(const QString& window) {
  QMap<QString, int> geometry;
  for (const QString& line : Output("xdotool", {"getwindowgeometry", "--shell", window}).split('\n')) {
    geometry[line.section('=', 0, 0)] = line.section('=', 1).toInt();
  }
  const QString shot = QDir::temp().filePath("quillon-windows-window.png");
  QFile::remove(shot);
  Output("ffmpeg", {"-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                    QString("%1x%2").arg(geometry["WIDTH"]).arg(geometry["HEIGHT"]), "-i",
                    QString("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(geometry["X"]).arg(geometry["Y"]),
                    "-frames:v", "1", shot});
  return QImage(shot);
}

void SetSetting(const QString& group, const QString& name, const QString& type, const QString& value) {
  int code = -1;
  Output("wine", {"reg", "add", "HKCU\\Software\\Brindle\\quillon\\" + group, "/v", name, "/t", type, "/d", value, "/f"},
         60000, &code);
  ASSERT_EQ(code, 0) << name.toStdString();
}

// The program's finished recording in folder (two streams, decoding with
// no error) once there is one; empty when none comes in time.
// Whether a recording has begun in folder within 30 s: its file is there
// (the recorder opens it once the encoders are chosen, just before capture
// starts, and writes into it from the start).
bool AwaitRecordingBegun(const QString& folder) {
  return WaitUntil([&] { return !QDir(folder).entryList({"*.mp4"}, QDir::Files).isEmpty(); }, 30000);
}

QString AwaitFinishedRecording(const QString& folder) {
  QString path;
  const bool finished = WaitUntil(
      [&] {
        const QStringList files = QDir(folder).entryList({"*.mp4"}, QDir::Files);
        if (files.isEmpty()) return false;
        path = QDir(folder).filePath(files.first());
        const MediaSummary media = ProbeMedia(path.toStdString());
        return media.streams.size() == 2 && FfmpegDecodeErrors(path.toStdString()).empty();
      },
      60000);
  return finished ? path : QString();
}

// Types keys (xdotool key's arguments) into the window. Wine hears only the
// key presses that reach one of its own X windows, so the window gets the X
// keyboard focus first; the program's hot keys are global all the same.
void TypeInto(const QString& window, const QString& keys) {
  int code = -1;
  Output("xdotool", {"windowfocus", "--sync", window}, 30000, &code);
  ASSERT_EQ(code, 0) << "xdotool windowfocus failed";
  Output("xdotool", QStringList{"key"} + keys.split(' '), 30000, &code);
  ASSERT_EQ(code, 0) << "xdotool key failed";
}

// The newest log of the program in the Wine prefix; empty when there is
// none.
QString ProgramLog() {
  QString newest;
  QDateTime newestTime;
  QDirIterator logs(qEnvironmentVariable("WINEPREFIX") + "/drive_c/users", {"quillon*"}, QDir::Files,
                    QDirIterator::Subdirectories);
  while (logs.hasNext()) {
    const QString path = logs.next();
    if (!path.contains("/Quillon/log/")) continue;
    const QDateTime time = QFileInfo(path).lastModified();
    if (newest.isEmpty() || time > newestTime) {
      newest = path;
      newestTime = time;
    }
  }
  QFile file(newest);
  if (newest.isEmpty() || !file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

// The share of the sound meter's bar (the first meter, under the sound
// choice; its track is light grey) that is filled in the window's picture:
// 0 at silence, about 0.9 for a tone at -6 dBFS.
double MeterFill(const QImage& picture) {
  const QRect bar(385, 470, 160, 20);  // around the first meter's bar in the window
  int filled = 0;
  int track = 0;
  for (int y = bar.top(); y <= bar.bottom() && y < picture.height(); ++y) {
    for (int x = bar.left(); x <= bar.right() && x < picture.width(); ++x) {
      const QColor colour = picture.pixelColor(x, y);
      const bool grey = std::abs(colour.red() - 222) < 6 && std::abs(colour.green() - 222) < 6 &&
                        std::abs(colour.blue() - 222) < 6;
      // The green, orange and red of the bar are strongly saturated.
      const bool coloured = colour.hsvSaturation() > 120 && colour.value() > 120;
      track += grey ? 1 : 0;
      filled += coloured ? 1 : 0;
    }
  }
  return filled + track > 0 ? double(filled) / (filled + track) : -1.0;
}

class WindowsGuiTest : public testing::Test {
 protected:
  void SetUp() override {
    if (WindowsBin().isEmpty()) GTEST_SKIP() << "QUILLON_WINDOWS_BIN is not set (scripts/run-windows-tests.sh)";
    Output("wineserver", {"-k"});
  }
  void TearDown() override {
    Output("wineserver", {"-k"});
    Output("wine", {"reg", "delete", "HKCU\\Software\\Brindle\\quillon", "/f"}, 60000);
  }

  // Recordings go into folder with the microphone's sound, and a 1000 Hz
  // tone plays into the virtual microphone.
  void RecordMicrophoneInto(const QString& folder) {
    ASSERT_NO_FATAL_FAILURE(SetSetting("general", "filesaveurl", "REG_SZ", WinePath(folder)));
    ASSERT_NO_FATAL_FAILURE(SetSetting("record", "recordaudio", "REG_DWORD", "1"));  // the microphone
    microphone_ = std::make_unique<TonePlayer>("micsink", 1000, 0.5f);
    ASSERT_TRUE(microphone_->Start());
    ASSERT_TRUE(microphone_->WaitUntilFlowing());
  }

  // Starts quillon.exe; *window is its main window once shown and painted.
  void StartProgram(QString* window) {
    program_.start("wine", {WindowsBin() + "/quillon.exe"});
    ASSERT_TRUE(program_.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return !(*window = MainWindowId()).isEmpty(); }, 60000)) << "no main window";
    // Laid out, painted, and its hot keys registered.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }

  // The recording's microphone tone, more than minSeconds of it, leaving
  // out its first and last second when there is enough.
  static void ExpectMicrophoneTone(const QString& path, double minSeconds) {
    int rate = 0;
    const auto channels = DecodeAudio(path.toStdString(), &rate);
    ASSERT_FALSE(channels.empty());
    const std::vector<float>& sound = channels[0];
    ASSERT_GT(sound.size(), size_t(rate * minSeconds));
    const size_t margin = sound.size() > size_t(rate) * 3 ? size_t(rate) : 0;
    const std::vector<float> middle(sound.begin() + margin, sound.end() - margin);
    EXPECT_GT(ToneLevel(middle, rate, 1000), 0.1) << "no microphone tone in " << path.toStdString();
  }

  QProcess program_;
  std::unique_ptr<TonePlayer> microphone_;
};

TEST_F(WindowsGuiTest, ButtonsRecordTheMicrophoneIntoAChineseSaveFolder) {
  QTemporaryDir base;
  const QString folder = base.filePath("录像 文件夹");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_NO_FATAL_FAILURE(RecordMicrophoneInto(folder));
  QString window;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&window));

  // The record and stop buttons sit at the left of the window's bottom row.
  // Five seconds of recording from when it has begun (the encoders' probes
  // come first; under Wine the Quick Sync one alone takes seconds).
  ClickIn(window, 170, 532);
  ASSERT_TRUE(AwaitRecordingBegun(folder)) << "the record button started no recording";
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ClickIn(window, 235, 532);

  const QString path = AwaitFinishedRecording(folder);
  ASSERT_FALSE(path.isEmpty()) << "no finished recording in " << folder.toStdString();
  EXPECT_EQ(QDir(folder).entryList({"*.mp4"}, QDir::Files).size(), 1);
  const MediaSummary media = ProbeMedia(path.toStdString());
  const StreamSummary& video = media.streams[0];
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(video.width, 1920);
  EXPECT_EQ(video.height, 1080);
  EXPECT_NEAR(video.End() - video.Start(), 5.0, 1.5);
  ExpectMicrophoneTone(path, 3);

  // The list page shows the recording in its first row (its text is drawn
  // in the program's green).
  ClickIn(window, 78, 162);
  int greenInFirstRow = 0;
  WaitUntil(
      [&] {
        const QImage list = Screenshot(window);
        greenInFirstRow = 0;
        for (int y = 95; y < 125 && y < list.height(); ++y) {
          for (int x = 130; x < 400 && x < list.width(); ++x) {
            const QRgb pixel = list.pixel(x, y);
            if (qGreen(pixel) > qRed(pixel) + 40 && qGreen(pixel) > qBlue(pixel)) ++greenInFirstRow;
          }
        }
        return greenInFirstRow > 50;
      },
      10000);
  EXPECT_GT(greenInFirstRow, 50) << "the recording is not in the list's first row";

  // A second start wakes the first and ends at once.
  int second = -1;
  Output("wine", {WindowsBin() + "/quillon.exe"}, 60000, &second);
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(MainWindowId().isEmpty());
}

TEST_F(WindowsGuiTest, DefaultHotKeysStartAndStopARecording) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ASSERT_NO_FATAL_FAILURE(RecordMicrophoneInto(folder.path()));
  QString window;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&window));

  ASSERT_NO_FATAL_FAILURE(TypeInto(window, "alt+9"));
  ASSERT_TRUE(AwaitRecordingBegun(folder.path())) << "Alt+9 started no recording";
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(QDir(folder.path()).entryList({"*.mp4"}, QDir::Files).size(), 1);
  ASSERT_NO_FATAL_FAILURE(TypeInto(window, "shift+0"));

  const QString path = AwaitFinishedRecording(folder.path());
  ASSERT_FALSE(path.isEmpty()) << "Alt+9 and Shift+0 left no finished recording in " << folder.path().toStdString();
  const MediaSummary media = ProbeMedia(path.toStdString());
  EXPECT_EQ(media.streams[0].codec, "h264");
  EXPECT_NEAR(media.streams[0].End() - media.streams[0].Start(), 4.0, 1.5);
  ExpectMicrophoneTone(path, 2);
  // The full-screen recording bar is shown only where the system keeps it
  // out of the picture: Wine reports an older build than 19041 (Windows 10
  // 1903), so the program does not ask and shows no bar.
  const QString log = ProgramLog();
  const QRegularExpression skipped("windows build (\\d+) cannot keep a window out of the capture");
  const QRegularExpressionMatch match = skipped.match(log);
  if (match.hasMatch()) {
    EXPECT_LT(match.captured(1).toULong(), 19041u);
    EXPECT_TRUE(log.contains("the recording bar is not shown over the full screen")) << log.toStdString();
  } else {
    // A Wine that reports 19041 or later: the call is made, and the bar
    // stays away unless it succeeded.
    EXPECT_TRUE(log.contains("window kept out of the capture (build ")) << log.toStdString();
  }
}

// Log-off while recording: the system asks every top-level window of the
// program whether the session may end. The answer comes only once the
// recording's file is finished, as the Stop button finishes it: the copy
// taken the moment the last window has answered is a whole file with its
// length in its header (nothing for the repair to do). Then the session
// ends and the program goes.
TEST_F(WindowsGuiTest, LogOffWhileRecordingIsAnsweredOnceTheFileIsFinished) {
  QTemporaryDir folder;
  QTemporaryDir copies;
  ASSERT_TRUE(folder.isValid() && copies.isValid());
  ASSERT_NO_FATAL_FAILURE(RecordMicrophoneInto(folder.path()));
  QString window;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&window));

  ClickIn(window, 170, 532);
  QElapsedTimer recording;
  ASSERT_TRUE(WaitUntil([&] { return !QDir(folder.path()).entryList({"*.mp4"}, QDir::Files).isEmpty(); }, 30000))
      << "the record button started no recording";
  recording.start();
  std::this_thread::sleep_for(std::chrono::seconds(2));

  QProcess ending;
  ending.start("wine", {WindowsBin() + "/endsession.exe", "--title", "Quillon", WinePath(folder.path()),
                        WinePath(copies.path())});
  ASSERT_TRUE(ending.waitForFinished(60000)) << "endsession did not end within 60 s";
  const double recorded = recording.elapsed() / 1000.0;
  const QString answer = QString::fromLocal8Bit(ending.readAllStandardOutput());
  EXPECT_EQ(ending.exitCode(), 0) << answer.toStdString();
  EXPECT_TRUE(answer.contains("query 1")) << answer.toStdString();
  EXPECT_TRUE(answer.contains("end")) << answer.toStdString();

  // What the file held when the session was allowed to end.
  const QStringList copied = QDir(copies.path()).entryList({"*.mp4"}, QDir::Files);
  ASSERT_EQ(copied.size(), 1) << "no copy of the recording was taken at the answer";
  const std::string copy = QDir(copies.path()).filePath(copied.first()).toStdString();
  EXPECT_EQ(FfmpegDecodeErrors(copy), "");
  const MediaSummary media = ProbeMedia(copy);
  ASSERT_EQ(media.streams.size(), 2u);
  const double length = media.streams[0].End() - media.streams[0].Start();
  EXPECT_GT(length, 1.5);
  EXPECT_LT(length, recorded + 0.5);
  const Mp4Header header = ReadMp4Header(copy);
  ASSERT_TRUE(header.found);
  EXPECT_NEAR(header.movieSeconds, length, 0.1) << "the file was not finished when the session was allowed to end";

  EXPECT_TRUE(program_.waitForFinished(30000)) << "the program stays after the session's end";
  EXPECT_EQ(program_.exitCode(), 0);
  // The program told why a shutdown should wait (Wine's
  // ShutdownBlockReasonCreate is a stub that fails), and stopped on the
  // system's question, before it answered it.
  const QString log = ProgramLog();
  const int reason = std::max(log.indexOf("a shutdown waits for the recording's file"),
                              log.indexOf("ShutdownBlockReasonCreate failed"));
  const int asked = log.indexOf("the system asks whether the session may end");
  const int stopped = log.indexOf("Stop recording", asked);
  const int finished = log.indexOf("recording finished: ", asked);
  EXPECT_GE(reason, 0) << "no reason to wait was set";
  EXPECT_LT(reason, asked);
  EXPECT_GE(asked, 0) << "the question never reached the program";
  EXPECT_GT(stopped, asked);
  EXPECT_GT(finished, stopped) << "the program did not log the recording's end";
}

// A first instance that is killed (no clean exit) leaves nothing behind
// that makes the next start think it still runs.
TEST_F(WindowsGuiTest, KilledInstanceDoesNotBlockTheNextStart) {
  QProcess first;
  first.start("wine", {WindowsBin() + "/quillon.exe"});
  ASSERT_TRUE(first.waitForStarted(10000));
  ASSERT_TRUE(WaitUntil([&] { return !MainWindowId().isEmpty(); }, 60000)) << "no main window";
  first.kill();
  ASSERT_TRUE(first.waitForFinished(30000));
  ASSERT_TRUE(WaitUntil([&] { return MainWindowId().isEmpty(); }, 30000)) << "the killed instance's window stays";

  QProcess next;
  next.start("wine", {WindowsBin() + "/quillon.exe"});
  ASSERT_TRUE(next.waitForStarted(10000));
  EXPECT_TRUE(WaitUntil([&] { return !MainWindowId().isEmpty(); }, 60000)) << "the next start shows no window";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(next.state(), QProcess::Running) << "the next start ended as if another instance ran";
}

TEST_F(WindowsGuiTest, MicrophoneMeterFillsWithAToneAndEmptiesInSilence) {
  ASSERT_NO_FATAL_FAILURE(SetSetting("general", "language", "REG_DWORD", "1"));
  ASSERT_NO_FATAL_FAILURE(SetSetting("record", "recordaudio", "REG_DWORD", "1"));  // the microphone
  QString window;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&window));
  double fill = -1;
  EXPECT_TRUE(WaitUntil([&] { return (fill = MeterFill(Screenshot(window))) == 0.0; }, 10000))
      << "in silence the meter is filled to " << fill;
  microphone_ = std::make_unique<TonePlayer>("micsink", 1000, 0.5f);
  ASSERT_TRUE(microphone_->Start());
  ASSERT_TRUE(microphone_->WaitUntilFlowing());
  EXPECT_TRUE(WaitUntil([&] { return (fill = MeterFill(Screenshot(window))) > 0.6; }, 15000))
      << "with the tone the meter is filled to " << fill;
  microphone_->Stop();
  EXPECT_TRUE(WaitUntil([&] { return (fill = MeterFill(Screenshot(window))) == 0.0; }, 15000))
      << "after the tone the meter is filled to " << fill;
}

// The main window as the program draws it under Windows' own platform: the
// same picture as the reference, apart from the live desktop preview.
TEST_F(WindowsGuiTest, MainWindowLooksLikeItsReference) {
  // In Chinese, as the reference, whatever Wine's locale.
  ASSERT_NO_FATAL_FAILURE(SetSetting("general", "language", "REG_DWORD", "1"));
  QString window;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&window));
  const QImage picture = Screenshot(window);
  ASSERT_FALSE(picture.isNull()) << "no screenshot of the window";
  EXPECT_LOOKS_LIKE_REFERENCE(picture, "windows-main-window", {QRect(125, 58, 630, 334)});
}

// The same window in English, as the program shows it where the system's
// language is not Chinese or the user chose English.
TEST_F(WindowsGuiTest, MainWindowInEnglishLooksLikeItsReference) {
  ASSERT_NO_FATAL_FAILURE(SetSetting("general", "language", "REG_DWORD", "2"));
  QString window;
  ASSERT_NO_FATAL_FAILURE(StartProgram(&window));
  const QImage picture = Screenshot(window);
  ASSERT_FALSE(picture.isNull()) << "no screenshot of the window";
  EXPECT_LOOKS_LIKE_REFERENCE(picture, "windows-main-window-en", {QRect(125, 58, 630, 334)});
}

}  // namespace
