// quillon-record.exe, the Windows build of the headless recorder, run under
// Wine on the test desktop: Wine's GDI reads the X display and its WASAPI
// reaches the desktop's PulseAudio, so what is drawn and played here must
// be in the files, which are decoded here.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "capture/pulse/pulsetestsupport.h"
#include "capture/x11/x11testsupport.h"
#include "support/filewait.h"
#include "support/mediaprobe.h"
#include "support/signal.h"

namespace {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

QString WindowsBin() { return qEnvironmentVariable("QUILLON_WINDOWS_BIN"); }

// A Linux path as the Windows program sees it (Wine maps Z: to /).
QString WinePath(const QString& path) { return "Z:" + QDir::toNativeSeparators(path).replace('/', '\\'); }

// Runs quillon-record.exe under Wine with the arguments; waits at most
// timeoutMs (Wine's start-up included).
RunResult RunRecorder(const QStringList& args, int timeoutMs = 90000) {
  QProcess process;
  process.start("wine", QStringList{WindowsBin() + "/quillon-record.exe"} + args);
  RunResult result;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    result.err = "timed out after " + std::to_string(timeoutMs) + " ms\n";
  }
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput().toStdString();
  result.err += process.readAllStandardError().toStdString();
  return result;
}

bool Near(uint32_t rgb, uint32_t expected, int tolerance = 40) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((rgb >> shift) & 0xff) - int((expected >> shift) & 0xff)) > tolerance) return false;
  }
  return true;
}

uint32_t Rgb(const DecodedPicture& picture, int x, int y) {
  const uint8_t* p = picture.At(x, y);
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

bool StrictlyIncreasing(const std::vector<int64_t>& values) {
  return std::adjacent_find(values.begin(), values.end(), std::greater_equal<int64_t>()) == values.end();
}

class WindowsRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    if (WindowsBin().isEmpty()) GTEST_SKIP() << "QUILLON_WINDOWS_BIN is not set (scripts/run-windows-tests.sh)";
    ASSERT_TRUE(QFile::exists(WindowsBin() + "/quillon-record.exe")) << WindowsBin().toStdString();
  }
  QString Path(const char* name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

struct Spot {
  int x, y;
  uint32_t rgb;
};

struct SceneCase {
  const char* name;
  QStringList args;
  int width, height;
  std::vector<Spot> spots;  // in the recorded picture
};

TEST_F(WindowsRecordTest, ScreenAndRegionShowWhatIsDrawn) {
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  scene.AddBlock(0, 0, 1920, 1080, kGrey);
  scene.AddBlock(100, 50, 200, 150, kRed);
  scene.AddBlock(500, 100, 200, 200, kGreen);
  scene.AddBlock(900, 600, 200, 200, kBlue);
  scene.Sync();
  RunOnDisplay(qgetenv("DISPLAY").toStdString(), "xdotool mousemove 1915 5");

  const SceneCase cases[] = {
      {"full screen", {"--resolution", "native"}, 1920, 1080,
       {{200, 125, kRed}, {600, 200, kGreen}, {1000, 700, kBlue}, {50, 500, kGrey}, {1500, 900, kGrey}}},
      // The region's top-left corner is the red block's; the blue block
      // crosses its bottom-right corner.
      {"region", {"--region", "100,50,1000,600"}, 1000, 600,
       {{4, 4, kRed}, {195, 145, kRed}, {210, 160, kGrey}, {500, 150, kGreen}, {995, 595, kBlue},
        {790, 545, kGrey}}},
  };
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Path("scene.mp4");
    const RunResult run = RunRecorder(QStringList{"--output", WinePath(path), "--overwrite", "--duration", "2",
                                                  "--audio", "none", "--fps", "25"} + c.args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const MediaSummary media = ProbeMedia(path.toStdString());
    ASSERT_EQ(media.streams.size(), 1u);
    EXPECT_EQ(media.streams[0].width, c.width);
    EXPECT_EQ(media.streams[0].height, c.height);
    // Wine's full-screen GDI copy takes about 100 ms, so the file has fewer
    // pictures than slots; the last one is judged.
    const auto pictures = DecodeVideo(path.toStdString());
    ASSERT_FALSE(pictures.empty());
    const DecodedPicture& picture = pictures.back();
    for (const Spot& spot : c.spots) {
      EXPECT_TRUE(Near(Rgb(picture, spot.x, spot.y), spot.rgb))
          << "at " << spot.x << "," << spot.y << std::hex << " got " << Rgb(picture, spot.x, spot.y) << " want "
          << spot.rgb;
    }
  }
}

// The watermark is drawn with Windows' fonts and laid over the picture with
// FFmpeg's PNG reader: near the bottom-right corner, nowhere else. Chinese
// in the arguments (the file name here) reaches the program intact.
TEST_F(WindowsRecordTest, WatermarkIsDrawnNearTheBottomRightCorner) {
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  scene.AddBlock(0, 0, 1920, 1080, kGrey);
  scene.Sync();
  const QString path = Path("水印录像.mp4");
  const RunResult run = RunRecorder({"--output", WinePath(path), "--duration", "2", "--audio", "none", "--region",
                                     "0,0,640,360", "--watermark", "Quillon 水印", "--verbose"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("recording without the watermark"), std::string::npos) << run.err;
  const auto pictures = DecodeVideo(path.toStdString());
  ASSERT_FALSE(pictures.empty());
  const DecodedPicture& picture = pictures.back();
  int inkLowerRight = 0, inkElsewhere = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (Near(Rgb(picture, x, y), kGrey, 60)) continue;
      (x >= picture.width / 2 && y >= picture.height / 2 ? inkLowerRight : inkElsewhere)++;
    }
  }
  EXPECT_GT(inkLowerRight, 200) << "no watermark";
  EXPECT_EQ(inkElsewhere, 0);
}

// Ten seconds of a 1280x720 region with the microphone: the file decodes
// cleanly, both streams last ten seconds, timestamps only go forwards, the
// tone played into the microphone is there, and the log names the encoder.
TEST_F(WindowsRecordTest, TenSecondsOfARegionWithTheMicrophone) {
  TonePlayer microphone("micsink", 1000, 0.5f);
  ASSERT_TRUE(microphone.Start());
  ASSERT_TRUE(microphone.WaitUntilFlowing());

  const QString path = Path("ten.mp4");
  const RunResult run = RunRecorder({"--output", WinePath(path), "--duration", "10", "--audio", "mic", "--region",
                                     "200,100,1280,720", "--verbose"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("video encoder: libopenh264"), std::string::npos) << run.err;

  EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 2u);
  const StreamSummary& video = media.streams[0];
  const StreamSummary& audio = media.streams[1];
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(audio.codec, "aac");
  EXPECT_EQ(video.width, 1280);
  EXPECT_EQ(video.height, 720);
  printf("video %.3f..%.3f s (%zu pictures), audio %.3f..%.3f s\n", video.Start(), video.End(), video.pts.size(),
         audio.Start(), audio.End());
  EXPECT_NEAR(video.End() - video.Start(), 10.0, 0.1);
  EXPECT_NEAR(audio.End() - audio.Start(), 10.0, 0.1);
  for (const StreamSummary* stream : {&video, &audio}) {
    EXPECT_TRUE(StrictlyIncreasing(stream->pts)) << stream->codec;
    EXPECT_TRUE(StrictlyIncreasing(stream->dts)) << stream->codec;
  }

  int rate = 0;
  const auto channels = DecodeAudio(path.toStdString(), &rate);
  ASSERT_FALSE(channels.empty());
  ASSERT_GT(channels[0].size(), size_t(rate * 9));
  const std::vector<float> middle(channels[0].begin() + rate, channels[0].end() - rate);
  EXPECT_GT(ToneLevel(middle, rate, 1000), 0.1);
  EXPECT_LT(ToneLevel(middle, rate, 440), 0.02);
}

// A microphone at 16 kHz mono (a headset in hands-free mode): the test
// desktop's virtual microphone as such a device, made the default; its
// tone is in the file at its frequency and level.
TEST_F(WindowsRecordTest, MicrophoneAt16kHzMonoIsRecorded) {
  ServerRestorer restore;
  bool ok = false;
  const std::string module = Pactl(
      "load-module module-remap-source master=micsink.monitor source_name=mic16k rate=16000 channels=1 "
      "channel_map=mono source_properties=device.description=VirtualMicrophone16k",
      &ok);
  ASSERT_TRUE(ok) << module;
  restore.UnloadLater(module);
  int rate = 0, channels = 0;
  ASSERT_TRUE(SourceFormat("mic16k", &rate, &channels));
  ASSERT_EQ(rate, 16000);
  ASSERT_EQ(channels, 1);
  Pactl("set-default-source mic16k", &ok);
  ASSERT_TRUE(ok);
  TonePlayer microphone("micsink", 1000, 0.5f);
  ASSERT_TRUE(microphone.Start());
  ASSERT_TRUE(microphone.WaitUntilFlowing());

  const QString path = Path("mic16k.mp4");
  const RunResult run = RunRecorder(
      {"--output", WinePath(path), "--duration", "4", "--audio", "mic", "--region", "0,0,640,360", "--verbose"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("CAPTURER sr is 16000,number is 1,"), std::string::npos) << run.err;
  EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 2u);
  EXPECT_NEAR(media.streams[1].End() - media.streams[1].Start(), 4.0, 0.1);
  int fileRate = 0;
  const auto decoded = DecodeAudio(path.toStdString(), &fileRate);
  ASSERT_FALSE(decoded.empty());
  ASSERT_GT(decoded[0].size(), size_t(fileRate * 3));
  const std::vector<float> middle(decoded[0].begin() + fileRate, decoded[0].end() - fileRate / 2);
  const double level = ToneLevel(middle, fileRate, 1000);
  printf("1000 Hz at %.3f, 440 Hz at %.3f (%d Hz file)\n", level, ToneLevel(middle, fileRate, 440), fileRate);
  // A mono source goes to both channels of the file at -3 dB (the
  // resampler's mix keeps its power).
  EXPECT_NEAR(level, 0.5 * M_SQRT1_2, 0.05);
  EXPECT_LT(ToneLevel(middle, fileRate, 440), 0.02);
  EXPECT_LT(ToneLevel(middle, fileRate, 2000), 0.02);
}

// Wine cannot capture what the speakers play (loopback capture fails): a
// recording of both sources says so in its log and goes on with the
// microphone alone, which must not be held back by the missing source.
// Separate tracks then change nothing: one source, one track.
TEST_F(WindowsRecordTest, BothSourcesWithoutLoopbackKeepTheMicrophone) {
  TonePlayer microphone("micsink", 1000, 0.5f);
  ASSERT_TRUE(microphone.Start());
  ASSERT_TRUE(microphone.WaitUntilFlowing());

  for (const QStringList& extra : {QStringList{}, QStringList{"--separate-tracks"}}) {
    SCOPED_TRACE(extra.join(" ").toStdString());
    const QString path = Path("both.mp4");
    const RunResult run = RunRecorder(QStringList{"--output", WinePath(path), "--overwrite", "--duration", "4",
                                                  "--audio", "both", "--region", "0,0,640,360"} +
                                      extra);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("system sound cannot be opened, recording without it"), std::string::npos) << run.err;
    const MediaSummary media = ProbeMedia(path.toStdString());
    ASSERT_EQ(media.streams.size(), 2u);
    EXPECT_NEAR(media.streams[1].End() - media.streams[1].Start(), media.streams[0].End() - media.streams[0].Start(),
                0.1);
    int rate = 0;
    const auto channels = DecodeAudio(path.toStdString(), &rate);
    ASSERT_FALSE(channels.empty());
    ASSERT_GT(channels[0].size(), size_t(rate * 3));
    const std::vector<float> middle(channels[0].begin() + rate, channels[0].end() - rate / 2);
    EXPECT_GT(ToneLevel(middle, rate, 1000), 0.1);
    EXPECT_EQ(media.streams[1].title, "Track1");
  }
}

// The hardware encoders are asked for first and, Wine having neither
// Intel's Quick Sync runtime (the FFmpeg build has h264_qsv, but the Media
// SDK dispatcher's MFXInit finds nothing to load) nor a hardware Media
// Foundation transform, both probes fail and the log says so, in order,
// before the software encoder takes the recording. The MP4 names no
// encoder: the stream is judged by what OpenH264 writes (Constrained
// Baseline, no x264 notice) and by decoding it whole.
TEST_F(WindowsRecordTest, HardwareProbesFailAndOpenH264Records) {
  const QString path = Path("probe.mp4");
  const RunResult run = RunRecorder(
      {"--output", WinePath(path), "--duration", "2", "--audio", "none", "--region", "0,0,640,360", "--verbose"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  size_t at = 0;
  for (const char* line : {"[h264_qsv @ ", "] Error initializing an internal MFX session: ",
                           "] no hardware H.264 encoder through Media Foundation,error is ",
                           "] video encoder: libopenh264"}) {
    const size_t found = run.err.find(line, at);
    ASSERT_NE(found, std::string::npos) << "no \"" << line << "\" after offset " << at << " in\n" << run.err;
    at = found;
  }
  EXPECT_EQ(run.err.find("can't find h264 qsv"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("COM must not be in STA mode"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("video encoder: h264_mf"), std::string::npos);
  EXPECT_EQ(run.err.find("video encoder: h264_qsv"), std::string::npos);

  EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_EQ(media.streams[0].codec, "h264");
  EXPECT_EQ(media.streams[0].profile, "Constrained Baseline");
  EXPECT_EQ(media.streams[0].width, 640);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("x264 - core")) << "encoded by libx264";
  EXPECT_GT(DecodeVideo(path.toStdString()).size(), 10u);
}

// Starts quillon-record.exe on a 640x360 region without sound into `path`
// and lets it record for 2 s once the file is there; false when no
// recording began within 60 s.
bool StartRunningRecording(QProcess* process, const QString& path) {
  process->start("wine", {WindowsBin() + "/quillon-record.exe", "--output", WinePath(path), "--audio", "none",
                          "--region", "0,0,640,360"});
  if (!process->waitForStarted(10000)) return false;
  const bool started = WaitForFile(path, -1, 60000);
  if (started) std::this_thread::sleep_for(std::chrono::seconds(2));
  return started;
}

// A finished recording of such a run: it decodes without an error and its
// one (video) stream lasts more than 1.5 s.
void ExpectWholeVideoOfTwoSeconds(const QString& path) {
  EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_GT(media.streams[0].End() - media.streams[0].Start(), 1.5);
}

// quillon-patternwindow.exe of the Windows build: a Wine window of four
// coloured quadrants (red, green / blue, yellow) of 400 x 300 at (300, 200),
// moved and closed on request.
class PatternWindow {
 public:
  bool Open() {
    process_.start("wine", {WindowsBin() + "/quillon-patternwindow.exe", "300", "200", "400", "300",
                            "Quillon pattern"});
    if (!process_.waitForStarted(10000)) return false;
    const std::string line = ReadLine();
    handle_ = QString::fromStdString(line).trimmed();
    return !handle_.isEmpty() && handle_.toULongLong() != 0;
  }
  ~PatternWindow() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  QString Handle() const { return handle_; }
  // Sends a command and waits for its answer.
  bool Ask(const char* command, const char* answer) {
    process_.write(QByteArray(command) + "\n");
    return ReadLine().rfind(answer, 0) == 0;
  }

 private:
  std::string ReadLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!process_.canReadLine() && std::chrono::steady_clock::now() < deadline) process_.waitForReadyRead(200);
    return process_.canReadLine() ? process_.readLine().toStdString() : std::string();
  }

  QProcess process_;
  QString handle_;
};

// Whether a 400 x 300 picture shows the pattern window's quadrants.
testing::AssertionResult ShowsQuadrants(const DecodedPicture& picture) {
  const Spot spots[] = {{10, 10, kRed},     {190, 140, kRed},     {210, 10, kGreen},   {390, 140, kGreen},
                        {10, 160, kBlue},   {190, 290, kBlue},    {210, 160, kYellow}, {390, 290, kYellow}};
  for (const Spot& spot : spots) {
    if (!Near(Rgb(picture, spot.x, spot.y), spot.rgb)) {
      return testing::AssertionFailure() << "at " << picture.seconds << " s: " << std::hex
                                         << Rgb(picture, spot.x, spot.y) << " at " << std::dec << spot.x << ","
                                         << spot.y;
    }
  }
  return testing::AssertionSuccess();
}

// A Wine window of another program recorded by its title and by its
// handle: the file has the window's size and shows it in every picture,
// also after it moved; closing it ends the recording as a failure does
// (exit status 3) with the file kept.
TEST_F(WindowsRecordTest, WindowRecordedByHandleFollowsItUntilItCloses) {
  RunOnDisplay(qgetenv("DISPLAY").toStdString(), "xdotool mousemove 1915 5");
  PatternWindow window;
  ASSERT_TRUE(window.Open()) << "the pattern window did not open";
  {
    SCOPED_TRACE("no such window");
    const RunResult run = RunRecorder(
        {"--output", WinePath(Path("none.mp4")), "--audio", "none", "--duration", "2", "--window", "0x7ffffff0"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("the window cannot be recorded"), std::string::npos) << run.err;
    EXPECT_FALSE(QFileInfo::exists(Path("none.mp4")));
  }
  {
    SCOPED_TRACE("by title");
    const QString path = Path("bytitle.mp4");
    const RunResult run = RunRecorder({"--output", WinePath(path), "--audio", "none", "--duration", "2",
                                       "--window-title", "Quillon pattern"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto pictures = DecodeVideo(path.toStdString());
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures.back().width, 400);
    EXPECT_TRUE(ShowsQuadrants(pictures.back()));
  }
  struct Step {
    const char* name;
    QStringList args;
    const char* command;  // sent 1 s into the recording
    const char* answer;
    int exitCode;
    double minSeconds;
  };
  const Step steps[] = {
      {"moved", {"--duration", "5"}, "move 1000 500", "moved", 0, 4.0},
      {"closed", {}, "close", "closed", 3, 0.8},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const QString path = Path("window.mp4");
    QFile::remove(path);
    QProcess recorder;
    recorder.start("wine", QStringList{WindowsBin() + "/quillon-record.exe", "--output", WinePath(path), "--audio",
                                       "none", "--fps", "25", "--window", window.Handle()} +
                               step.args);
    ASSERT_TRUE(recorder.waitForStarted(10000));
    ASSERT_TRUE(WaitForFile(path, -1, 60000)) << "no recording began";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(window.Ask(step.command, step.answer));
    const bool finished = recorder.waitForFinished(60000);
    if (!finished) recorder.kill();
    ASSERT_TRUE(finished) << "the recording did not end";
    EXPECT_EQ(recorder.exitCode(), step.exitCode) << recorder.readAllStandardError().toStdString();
    EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
    const MediaSummary media = ProbeMedia(path.toStdString());
    ASSERT_EQ(media.streams.size(), 1u);
    EXPECT_EQ(media.streams[0].width, 400);
    EXPECT_EQ(media.streams[0].height, 300);
    EXPECT_GT(media.streams[0].End() - media.streams[0].Start(), step.minSeconds);
    const auto pictures = DecodeVideo(path.toStdString());
    ASSERT_GT(pictures.size(), 10u);
    for (const DecodedPicture& picture : pictures) ASSERT_TRUE(ShowsQuadrants(picture));
  }
}

// Ctrl+C (Wine turns the signal into the console's Ctrl+C event) ends a
// recording without a set length: exit code 0 and a whole file.
TEST_F(WindowsRecordTest, CtrlCEndsTheRecordingAndKeepsTheFile) {
  const QString path = Path("interrupted.mp4");
  QProcess process;
  const bool started = StartRunningRecording(&process, path);
  ::kill(pid_t(process.processId()), SIGINT);
  const bool finished = process.waitForFinished(30000);
  if (!finished) {
    process.kill();
    process.waitForFinished();
  }
  ASSERT_TRUE(started) << "no recording began within 60 s: " << process.readAllStandardError().toStdString();
  ASSERT_TRUE(finished) << "Ctrl+C did not end the recording within 30 s";
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  ExpectWholeVideoOfTwoSeconds(path);
}

// A stop right after the start: Ctrl+C as soon as the file is there (it is
// made right before the capture starts, after the encoders' probes, which
// take seconds under Wine), a length of a millisecond, and one of a tenth
// of a second (the first pictures have come). The file left plays: its
// pictures decode and it lasts their time; or, when no picture had reached
// it (GDI's first grab had not come), there is none and the recorder says
// so. Never a file that lasts nothing.
TEST_F(WindowsRecordTest, StopRightAfterTheStartLeavesAPlayableFileOrNone) {
  struct Case {
    const char* name;
    const char* file;
    QStringList extra;
    bool ctrlC;
    bool mustHavePicture;
  };
  const Case cases[] = {
      {"Ctrl+C as the file appears", "ctrl-c.mp4", {}, true, false},
      {"a length of a millisecond", "one-millisecond.mp4", {"--duration", "0.001"}, false, false},
      {"a length of a tenth of a second", "tenth.mp4", {"--duration", "0.1"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Path(c.file);
    QProcess process;
    process.start("wine", QStringList{WindowsBin() + "/quillon-record.exe", "--output", WinePath(path), "--audio",
                                      "none", "--region", "0,0,640,360"} +
                              c.extra);
    ASSERT_TRUE(process.waitForStarted(10000));
    if (c.ctrlC) {
      const bool appeared = WaitForFile(path, -1, 60000);
      if (appeared) ::kill(pid_t(process.processId()), SIGINT);
      if (!appeared) process.kill();
      ASSERT_TRUE(appeared) << "no recording began within 60 s";
    }
    const bool finished = process.waitForFinished(60000);
    if (!finished) {
      process.kill();
      process.waitForFinished();
    }
    const QByteArray err = process.readAllStandardError();
    ASSERT_TRUE(finished) << "the recording did not end within 60 s";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    const bool kept = QFileInfo::exists(path);
    std::cout << c.name << ": " << (kept ? "a file with its first pictures" : "no file") << std::endl;
    if (!kept) {
      EXPECT_FALSE(c.mustHavePicture) << "no file, although the first pictures had come";
      EXPECT_EQ(process.exitCode(), 1);
      EXPECT_TRUE(err.contains("quillon-record: stopped before anything was recorded: no file is left"))
          << err.right(2000).toStdString();
      continue;
    }
    EXPECT_EQ(process.exitCode(), 0) << err.right(2000).toStdString();
    const MediaSummary media = ProbeMedia(path.toStdString());
    ASSERT_EQ(media.streams.size(), 1u);
    EXPECT_GT(media.durationSeconds, 0.0) << "the file says it lasts nothing";
    const std::vector<DecodedPicture> pictures = DecodeVideo(path.toStdString());
    ASSERT_GE(pictures.size(), 1u) << "no picture of the file decodes";
    EXPECT_EQ(pictures[0].width, 640);
    EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  }
}

// Log-off or shutdown: a console program that loads user32 gets no console
// event for it, only its top-level windows get WM_QUERYENDSESSION and
// WM_ENDSESSION. The recorder's hidden window answers the query once the
// file is finished; the program ends with 0 and a whole file.
TEST_F(WindowsRecordTest, SessionEndFinishesTheRecording) {
  const QString path = Path("session-end.mp4");
  QProcess process;
  const bool started = StartRunningRecording(&process, path);
  QProcess ending;
  ending.start("wine", {WindowsBin() + "/endsession.exe", "QuillonRecordSession"});
  const bool told = ending.waitForFinished(60000);
  const bool finished = process.waitForFinished(30000);
  if (!finished) {
    process.kill();
    process.waitForFinished();
  }
  ASSERT_TRUE(started) << "no recording began within 60 s: " << process.readAllStandardError().toStdString();
  ASSERT_TRUE(told) << "endsession did not end within 60 s";
  const QString answer = QString::fromLocal8Bit(ending.readAllStandardOutput());
  EXPECT_EQ(ending.exitCode(), 0) << answer.toStdString();
  EXPECT_TRUE(answer.contains("query 1")) << answer.toStdString();
  ASSERT_TRUE(finished) << "the session's end did not end the recording within 30 s";
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  // The query was answered only once the file was finished: it decodes
  // whole right away.
  ExpectWholeVideoOfTwoSeconds(path);
}

TEST_F(WindowsRecordTest, BadInvocationsFailClearly) {
  struct Case {
    QStringList args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"--duration", "1"}, 2, "--output is required"},
      {{"--output", WinePath(Path("x.mp4")), "--fps", "0"}, 2, "bad value for --fps"},
      {{"--output", WinePath(Path("x.mp4")), "--monitor", "7", "--duration", "1"}, 2, "no monitor 7"},
      {{"--output", WinePath(Path("missing/x.mp4")), "--duration", "1"}, 2, "cannot write into"},
      {{"--output", WinePath(Path("x.mp4")), "--fps", "0.5"}, 2, "bad value for --fps"},
      {{"--output", WinePath(Path("x.mp4")), "--monitor", "1e10"}, 2, "bad value for --monitor"},
      {{"--output", WinePath(Path("x.mp4")), "--pause-at", "0"}, 2, "the pauses leave nothing to record"},
      {{"--output", WinePath(Path("x.mp4")), "--region", "0,0,65536,65536"}, 2, "does not lie on the monitors"},
      {{"--output", WinePath(Path("x.mp4")), "--region", "-10,0,100,100"}, 2, "does not lie on the monitors"},
      {{"--output", WinePath(Path("NUL")), "--duration", "1"}, 2, "device name"},
      {{"--output", WinePath(Path("con.mp4")), "--duration", "1"}, 2, "device name"},
      {{"--output", "NUL", "--duration", "1"}, 2, "device name"},
      {{"--output", WinePath(Path("existing.mp4")), "--duration", "1"}, 2, "exists already"},
  };
  QFile existing(Path("existing.mp4"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("keep");
  existing.close();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const RunResult run = RunRecorder(c.args, 20000);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(QFileInfo::exists(Path("x.mp4"))) << "a file was left";
  }
  ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
  EXPECT_EQ(existing.readAll(), QByteArray("keep"));
}

}  // namespace
