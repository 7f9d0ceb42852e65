// The headless recorder on the test desktop, judged by decoding its files:
// what was drawn on the X display and played into PulseAudio must be in
// them, at the right places and times.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

#include "capture/x11/x11testsupport.h"
#include "capture/pulse/pulsetestsupport.h"
#include "support/browserplayback.h"
#include "support/filewait.h"
#include "support/mediaprobe.h"
#include "support/signal.h"

namespace {

// These tests run the recorder program as a child process and judge the finished file, not the
// program's inner state. A test first draws blocks or plays tones and waits until they are really
// there, then records, checks the exit code, and only then probes and decodes the file, comparing
// pixels or tone levels with what was put in. RunRecorder blocks until the program ends; the tests
// that must act during a recording drive a QProcess themselves. The display and the sound server
// are shared by the tests, while the output files lie in a folder that belongs to one test.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs quillon-record with the arguments; waits at most timeoutMs.
RunResult RunRecorder(const QStringList& args, int timeoutMs = 60000,
                      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QUILLON_RECORD_PATH, args);
  RunResult result;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
  }
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

// Compares the three colour bytes one by one, since video coding shifts colours a little. With the
// default tolerance 0xe00a05 passes for 0xff0000 (off by 31, 10 and 5), while 0xd00000 does not
// (off by 47).
bool Near(uint32_t rgb, uint32_t expected, int tolerance = 40) {
  for (int shift : {0, 8, 16}) {
    // Both bytes become int before the subtraction; as unsigned numbers 0x10 - 0x20 would wrap
    // round to a huge value.
    if (std::abs(int((rgb >> shift) & 0xff) - int((expected >> shift) & 0xff)) > tolerance) return false;
  }
  return true;
}

// Packs the first three bytes of a pixel as 0xRRGGBB, the form Near compares: 255, 128, 0 becomes
// 0xff8000.
uint32_t Rgb(const DecodedPicture& picture, int x, int y) {
  const uint8_t* p = picture.At(x, y);
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

class QuillonRecordTest : public testing::Test {
 protected:
  QString Path(const char* name) const { return dir_.filePath(name); }
  // googletest builds a new fixture for each test, so file names such as x.mp4 cannot clash
  // between tests. The folder goes with its files when the fixture is destroyed.
  QTemporaryDir dir_;
};

TEST_F(QuillonRecordTest, FullScreenShowsWhatIsDrawnAndThePointer) {
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  // The grey block covers the whole screen and must come first; the later ones lie on top of it.
  scene.AddBlock(0, 0, 1920, 1080, kGrey);
  scene.AddBlock(100, 100, 200, 200, kRed);
  scene.AddBlock(500, 100, 200, 200, kGreen);
  scene.AddBlock(900, 100, 200, 200, kBlue);
  const Window pad = scene.AddBlock(1200, 500, 600, 500, kWhite);
  scene.SetBlockCursor(pad, kYellow, 32, 0, 0);
  // xdotool talks to the X server over a connection of its own, so the pad and its cursor have to
  // be there before it moves the pointer.
  scene.Sync();
  ASSERT_EQ(RunOnDisplay(qgetenv("DISPLAY").toStdString(), "xdotool mousemove 1500 700"), 0);
  scene.Sync();

  // The native resolution keeps one picture pixel per screen pixel, so the spots below can be
  // given in screen coordinates.
  const RunResult run = RunRecorder({"--output", Path("full.mp4"), "--duration", "2", "--audio", "none",
                                     "--resolution", "native", "--fps", "25"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto pictures = DecodeVideo(Path("full.mp4").toStdString(), 1, 60);
  ASSERT_GE(pictures.size(), 2u);
  const DecodedPicture& picture = pictures.back();
  ASSERT_EQ(picture.width, 1920);
  ASSERT_EQ(picture.height, 1080);

  struct Spot {
    int x, y;
    uint32_t rgb;
  };
  // The pointer stands at 1500,700 and its 32-pixel cursor reaches to 1531,731, so 1516,716 is in
  // its middle. The two spots outside are 10 pixels left of it and 10 above it, still on the white
  // pad.
  const Spot spots[] = {
      {200, 200, kRed}, {600, 200, kGreen}, {1000, 200, kBlue}, {50, 50, kGrey},
      {1300, 600, kWhite}, {1516, 716, kYellow},  // the pointer, hot spot at its top-left
      {1490, 716, kWhite}, {1516, 690, kWhite},   // just outside it
  };
  for (const Spot& spot : spots) {
    // EXPECT lets the remaining spots be reported after a bad one. The coordinates are streamed
    // before std::hex, so they stay decimal while the colours print in hex.
    EXPECT_TRUE(Near(Rgb(picture, spot.x, spot.y), spot.rgb))
        << "at " << spot.x << "," << spot.y << std::hex << " got " << Rgb(picture, spot.x, spot.y) << " want "
        << spot.rgb;
  }
}

// --watermark draws its text near the bottom-right corner (the recorder
// brings up Qt's fonts for it only then); without it that corner shows the
// screen as it is.
TEST_F(QuillonRecordTest, WatermarkIsDrawnOnlyWhenAsked) {
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  scene.AddBlock(0, 0, 1920, 1080, kGrey);
  scene.Sync();
  ASSERT_EQ(RunOnDisplay(qgetenv("DISPLAY").toStdString(), "xdotool mousemove 100 100"), 0);
  struct Case {
    const char* file;
    QStringList extra;
    bool marked;
  };
  const Case cases[] = {{"marked.mp4", {"--watermark", QString::fromUtf8("水印 Quillon")}, true},
                        {"plain.mp4", {}, false}};
  for (const Case& c : cases) {
    QStringList args = {"--output", Path(c.file), "--duration", "1", "--audio", "none", "--resolution", "native"};
    args += c.extra;
    const RunResult run = RunRecorder(args);
    ASSERT_EQ(run.exitCode, 0) << c.file << ": " << run.err;
    const auto pictures = DecodeVideo(Path(c.file).toStdString(), 1, 30);
    ASSERT_GE(pictures.size(), 1u) << c.file;
    const DecodedPicture& picture = pictures.back();
    int off = 0;
    for (int y = picture.height * 3 / 4; y < picture.height; y += 2)
      for (int x = picture.width / 2; x < picture.width; x += 2) off += Near(Rgb(picture, x, y), kGrey) ? 0 : 1;
    if (c.marked) {
      EXPECT_GT(off, 200) << "no watermark in the bottom-right quarter";
    } else {
      EXPECT_EQ(off, 0) << "the bottom-right quarter is not the screen";
    }
  }
}

// Grabbing only what changed is the default; --whole-frames switches it off.
// Either way the file shows the screen.
TEST_F(QuillonRecordTest, WholeFramesSwitchesChangeTrackingOff) {
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  scene.AddBlock(0, 0, 1920, 1080, kGrey);
  scene.AddBlock(300, 200, 200, 200, kRed);
  scene.Sync();
  // The extra arguments are added to the common ones; tracked tells whether the log line about
  // change tracking must appear.
  struct Case {
    const char* name;
    QStringList extra;
    bool tracked;
  };
  const Case cases[] = {{"default", {}, true}, {"whole", {"--whole-frames"}, false}};
  for (const Case& c : cases) {
    const QString path = Path((std::string(c.name) + ".mp4").c_str());
    const RunResult run = RunRecorder(QStringList{"--output", path, "--duration", "1", "--audio", "none",
                                                  "--resolution", "native", "--verbose"} + c.extra);
    ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    // Comparing the two truth values checks both directions: the line must be there in the default
    // case and must be missing with --whole-frames.
    EXPECT_EQ(run.err.find("xshm grabs only what changed") != std::string::npos, c.tracked) << c.name;
    const auto pictures = DecodeVideo(path.toStdString(), 1, 60);
    ASSERT_FALSE(pictures.empty()) << c.name;
    // The red block spans 300 to 499 across and 200 to 399 down: 400,300 is its middle, and
    // 600,300 lies on the grey to its right.
    EXPECT_TRUE(Near(Rgb(pictures.back(), 400, 300), kRed)) << c.name;
    EXPECT_TRUE(Near(Rgb(pictures.back(), 600, 300), kGrey)) << c.name;
  }
  const RunResult help = RunRecorder({"--help"});
  EXPECT_NE((help.out + help.err).find("--whole-frames"), std::string::npos);
}

TEST_F(QuillonRecordTest, RegionIsExactlyThatPartOfTheScreen) {
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  scene.AddBlock(0, 0, 1920, 1080, kBlack);
  // In the picture this block covers 0 to 199 across and 0 to 149 down, so 195,145 must be red and
  // 210,160 already black.
  scene.AddBlock(100, 50, 200, 150, kRed);     // the region's top-left corner
  // It starts at 700,500 in the picture and runs over the region's edge: 795,595 is green, 690,495
  // just outside it.
  scene.AddBlock(800, 550, 200, 200, kGreen);  // across its bottom-right corner
  // It shows up if the region starts too early: with an origin of 90,40 the pixel at 4,4 would be
  // screen pixel 94,44, which is blue.
  scene.AddBlock(0, 0, 100, 50, kBlue);        // outside, just above-left
  scene.Sync();
  // The pointer is parked below the region, so that it covers none of the pixels read later.
  RunOnDisplay(qgetenv("DISPLAY").toStdString(), "xdotool mousemove 5 1075");

  const RunResult run =
      RunRecorder({"--output", Path("region.mp4"), "--duration", "2", "--audio", "none", "--region", "100,50,800,600"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const MediaSummary media = ProbeMedia(Path("region.mp4").toStdString());
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_EQ(media.streams[0].width, 800);
  EXPECT_EQ(media.streams[0].height, 600);
  const auto pictures = DecodeVideo(Path("region.mp4").toStdString(), 1, 60);
  ASSERT_FALSE(pictures.empty());
  const DecodedPicture& picture = pictures.back();
  EXPECT_TRUE(Near(Rgb(picture, 4, 4), kRed));
  EXPECT_TRUE(Near(Rgb(picture, 195, 145), kRed));
  EXPECT_TRUE(Near(Rgb(picture, 210, 160), kBlack));
  EXPECT_TRUE(Near(Rgb(picture, 795, 595), kGreen));
  EXPECT_TRUE(Near(Rgb(picture, 690, 495), kBlack));
}

// The frequencies, in Hz, that the recording must and must not contain; without hasAudio the file
// may hold only the video stream.
struct AudioCase {
  const char* audio;
  std::vector<double> present;
  std::vector<double> absent;
  bool hasAudio;
};

TEST_F(QuillonRecordTest, SoundSettingPicksTheSources) {
  TonePlayer speaker("speaker", 440, 0.5f);
  TonePlayer microphone("micsink", 1000, 0.5f);
  ASSERT_TRUE(speaker.Start());
  ASSERT_TRUE(microphone.Start());
  ASSERT_TRUE(speaker.WaitUntilFlowing());
  ASSERT_TRUE(microphone.WaitUntilFlowing());

  const AudioCase cases[] = {
      {"system", {440}, {1000}, true},
      {"mic", {1000}, {440}, true},
      {"both", {440, 1000}, {}, true},
      {"none", {}, {}, false},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.audio);
    const QString path = Path("sound.mp4");
    const RunResult run = RunRecorder({"--output", path, "--overwrite", "--duration", "3", "--audio", c.audio});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const MediaSummary media = ProbeMedia(path.toStdString());
    ASSERT_EQ(media.streams.size(), c.hasAudio ? 2u : 1u);
    if (!c.hasAudio) continue;
    int rate = 0;
    const auto channels = DecodeAudio(path.toStdString(), &rate);
    ASSERT_EQ(channels.size(), 2u);
    ASSERT_GT(channels[0].size(), size_t(rate * 2));
    const std::vector<float> middle(channels[0].begin() + rate / 2, channels[0].end() - rate / 4);
    for (double f : c.present) EXPECT_GT(ToneLevel(middle, rate, f), 0.1) << f << " Hz";
    for (double f : c.absent) EXPECT_LT(ToneLevel(middle, rate, f), 0.02) << f << " Hz";
    std::printf("--audio %s: 440 Hz at %.3f, 1000 Hz at %.3f\n", c.audio, ToneLevel(middle, rate, 440),
                ToneLevel(middle, rate, 1000));
  }
}

TEST_F(QuillonRecordTest, SilentSystemSoundStillGivesAFullLengthStream) {
  const QString path = Path("quiet.mp4");
  const RunResult run = RunRecorder({"--output", path, "--duration", "3", "--audio", "system"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 2u);
  const StreamSummary& video = media.streams[0];
  const StreamSummary& audio = media.streams[1];
  EXPECT_NEAR(audio.End() - audio.Start(), video.End() - video.Start(), 0.1);
  // The comparison above would also pass if both streams were equally short, so the length gets a
  // floor of its own.
  EXPECT_GT(audio.End() - audio.Start(), 2.8);
}

TEST_F(QuillonRecordTest, SwitchingTheDefaultSinkCarriesOnInStep) {
  // Declared first and so destroyed last, after the players and the recorder that use the added
  // sink.
  ServerRestorer restore;
  bool ok = false;
  // pactl prints the index of the loaded module, which is what is handed on for unloading.
  const std::string module = Pactl("load-module module-null-sink sink_name=speaker2", &ok);
  ASSERT_TRUE(ok);
  restore.UnloadLater(module);
  TonePlayer first("speaker", 440, 0.5f);
  TonePlayer second("speaker2", 1000, 0.5f);
  ASSERT_TRUE(first.Start() && second.Start());
  ASSERT_TRUE(first.WaitUntilFlowing() && second.WaitUntilFlowing());

  QProcess recorder;
  const QString path = Path("switch.mp4");
  // Started directly and not through RunRecorder, because the sink has to change while the
  // recording runs.
  recorder.start(QUILLON_RECORD_PATH, {"--output", path, "--duration", "7", "--audio", "system"});
  ASSERT_TRUE(recorder.waitForStarted());
  ASSERT_TRUE(WaitForFile(path, -1, 10000)) << "the recording did not start";
  // Puts the switch about 3 s into the file. The windows judged below, 1.0 to 2.5 s and 4.5 to 6.5
  // s, keep clear of it on both sides.
  SleepMs(3000);
  Pactl("set-default-sink speaker2", &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(recorder.waitForFinished(30000));
  ASSERT_EQ(recorder.exitCode(), 0) << recorder.readAllStandardError().toStdString();

  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 2u);
  const StreamSummary& video = media.streams[0];
  const StreamSummary& audio = media.streams[1];
  // A gap while switching is silence in the file, not skipped time.
  EXPECT_NEAR(audio.End() - audio.Start(), video.End() - video.Start(), 0.1);

  int rate = 0;
  const auto channels = DecodeAudio(path.toStdString(), &rate);
  ASSERT_EQ(channels.size(), 2u);
  // Cuts the first channel between two times in seconds. Nothing is clamped, so both times must
  // lie within the decoded sound.
  auto window = [&](double from, double to) {
    return std::vector<float>(channels[0].begin() + int(from * rate), channels[0].begin() + int(to * rate));
  };
  EXPECT_LT(ToneLevel(window(1.0, 2.5), rate, 1000), 0.02) << "second sink heard before the switch";
  EXPECT_GT(ToneLevel(window(4.5, 6.5), rate, 1000), 0.1) << "second sink not heard after the switch";
  double heardFrom = -1;
  // Walks in steps of 0.1 s to the first piece with a clear 1000 Hz tone; -1 remains if there is
  // none. The result is only printed, not judged.
  for (double t = 0; t + 0.1 < double(channels[0].size()) / rate && heardFrom < 0; t += 0.1) {
    if (ToneLevel(window(t, t + 0.1), rate, 1000) > 0.1) heardFrom = t;
  }
  std::printf("1000 Hz (second sink) at %.3f before the switch, %.3f after, heard from %.1f s; "
              "audio %.3f s, video %.3f s\n",
              ToneLevel(window(1.0, 2.5), rate, 1000), ToneLevel(window(4.5, 6.5), rate, 1000), heardFrom,
              audio.End() - audio.Start(), video.End() - video.Start());
}

TEST_F(QuillonRecordTest, BadInvocationsFailClearly) {
  struct Case {
    QStringList args;
    const char* message;
  };
  // The --monitor row needs a display that can be opened, so these cases run before the display is
  // changed below.
  const Case cases[] = {
      {{"--duration", "1"}, "--output is required"},
      {{"--output", Path("x.mp4"), "--audio", "loud"}, "bad value for --audio"},
      {{"--output", Path("x.mp4"), "--fps", "0"}, "bad value for --fps"},
      {{"--output", Path("x.mp4"), "--region", "1,2,3"}, "bad value for --region"},
      {{"--output", Path("x.mp4"), "--frobnicate", "1"}, "unknown option"},
      {{"--output", "/nonexistent-quillon/x.mp4", "--duration", "1"}, "cannot write into"},
      {{"--output", Path("x.mp4"), "--monitor", "7", "--duration", "1"}, "no monitor 7"},
  };
  for (const Case& c : cases) {
    const RunResult run = RunRecorder(c.args);
    EXPECT_NE(run.exitCode, 0) << c.args.join(" ").toStdString();
    // The exit code alone would not do, as a crash or a timeout also gives -1; the message shows
    // that the recorder refused for the expected reason.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // The recorder inherits this display name, under which no X server is expected to answer.
  ScopedDisplay none(":4242");
  const RunResult run = RunRecorder({"--output", Path("x.mp4"), "--duration", "1"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("cannot open the X display"), std::string::npos) << run.err;
}

// Input that cannot give a good recording ends at once with exit 2 and a
// sentence saying why; no file is made, an existing one is not touched.
TEST_F(QuillonRecordTest, BadInputIsRefusedWithoutTouchingAnyFile) {
  ASSERT_EQ(mkfifo(Path("fifo").toLocal8Bit().constData(), 0644), 0);
  QFile existing(Path("existing.mp4"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("not to be lost");
  existing.close();
  ASSERT_TRUE(QFile::link(Path("existing.mp4"), Path("link-to-existing.mp4")));
  ASSERT_TRUE(QFile::link(Path("target.mp4"), Path("link-to-new.mp4")));
  struct Case {
    QStringList args;  // after --output
    QString output;
    const char* message;
  };
  const QString x = Path("x.mp4");
  const Case cases[] = {
      {{"--region", "0,0,8192,8192"}, x, "does not lie on the monitors"},
      {{"--region", "0,0,2147483647,2147483647"}, x, "does not lie on the monitors"},
      {{"--region", "0,0,65536,65536"}, x, "does not lie on the monitors"},
      {{"--region", "-100,-100,50,50"}, x, "does not lie on the monitors"},
      {{"--region", "1900,0,100,100"}, x, "does not lie on the monitors"},
      {{"--region", "2147483647,0,2,2"}, x, "does not lie on the monitors"},
      {{"--region", "0,0,99999999999,2"}, x, "bad value for --region"},
      {{"--monitor", "1e10"}, x, "bad value for --monitor"},
      {{"--monitor", "4294967296"}, x, "bad value for --monitor"},
      {{"--window", "0"}, x, "bad value for --window"},
      {{"--window", "12a"}, x, "bad value for --window"},
      {{"--window", "0x"}, x, "bad value for --window"},
      {{"--window", "0xfg"}, x, "bad value for --window"},
      {{"--window", " 12"}, x, "bad value for --window"},
      {{"--window", "-12"}, x, "bad value for --window"},
      {{"--window", "+12"}, x, "bad value for --window"},
      {{"--window", "0x10000000000000000"}, x, "bad value for --window"},
      {{"--window", "18446744073709551616"}, x, "bad value for --window"},
      {{"--window-title", ""}, x, "bad value for --window-title"},
      {{"--window-title", "no window is called this"}, x, "no top-level window's title contains"},
      {{"--window", "12", "--window-title", "xterm"}, x, "exclude each other"},
      {{"--window", "12", "--region", "0,0,64,64"}, x, "do not go with"},
      {{"--window-title", "xterm", "--monitor", "0"}, x, "do not go with"},
      {{"--fps", "0.5"}, x, "bad value for --fps"},
      {{"--fps", "0.001"}, x, "bad value for --fps"},
      {{"--pause-at", "0"}, x, "the pauses leave nothing to record"},
      {{"--pause-at", "0", "--resume-at", "5", "--duration", "3"}, x, "the pauses leave nothing to record"},
      {{}, Path("fifo"), "not a regular file"},
      {{}, "/dev/null", "not a regular file"},
      {{}, Path("existing.mp4"), "exists already (--overwrite replaces it)"},
      {{}, Path("link-to-existing.mp4"), "symbolic link"},
      {{"--overwrite"}, Path("link-to-existing.mp4"), "symbolic link"},
      {{"--overwrite"}, Path("link-to-new.mp4"), "symbolic link"},
      {{"--overwrite"}, Path(""), "output is a folder"},
  };
  for (const Case& c : cases) {
    const QStringList args = QStringList{"--output", c.output, "--duration", "1", "--audio", "none"} + c.args;
    SCOPED_TRACE(args.join(" ").toStdString());
    QElapsedTimer clock;
    clock.start();
    const RunResult run = RunRecorder(args, 10000);
    EXPECT_LT(clock.elapsed(), 10000) << "no answer within 10 s";
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(QFileInfo::exists(x)) << "a file was left";
  }
  ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
  EXPECT_EQ(existing.readAll(), QByteArray("not to be lost"));
  EXPECT_FALSE(QFileInfo::exists(Path("target.mp4"))) << "written through a link";
  EXPECT_TRUE(QFileInfo(Path("link-to-new.mp4")).isSymLink()) << "the link itself is left as it was";
}

TEST_F(QuillonRecordTest, OverwriteReplacesAnExistingRecording) {
  const QString path = Path("again.mp4");
  ASSERT_EQ(RunRecorder({"--output", path, "--duration", "1", "--audio", "none"}).exitCode, 0);
  const RunResult again = RunRecorder({"--output", path, "--duration", "1", "--audio", "none"});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  const RunResult run = RunRecorder({"--output", path, "--duration", "2", "--audio", "none", "--overwrite"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_GT(media.streams[0].End(), 1.5) << "the second recording, whole";
  EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
}

// Two recorders started together on one new name: one records, the other
// is refused, and the file is the first one's, sound and all.
TEST_F(QuillonRecordTest, SecondRecorderOnOneNameIsRefused) {
  TonePlayer speaker("speaker", 440, 0.5f);
  ASSERT_TRUE(speaker.Start() && speaker.WaitUntilFlowing());
  const QString path = Path("race.mp4");
  const QStringList args{"--output", path, "--duration", "2", "--audio", "system"};
  QProcess first, second;
  first.start(QUILLON_RECORD_PATH, args);
  second.start(QUILLON_RECORD_PATH, args);
  ASSERT_TRUE(first.waitForFinished(30000) && second.waitForFinished(30000));
  const std::vector<int> codes{std::min(first.exitCode(), second.exitCode()),
                               std::max(first.exitCode(), second.exitCode())};
  const std::string err = (first.readAllStandardError() + second.readAllStandardError()).toStdString();
  EXPECT_EQ(codes, (std::vector<int>{0, 2})) << err;
  EXPECT_NE(err.find("exists already"), std::string::npos) << err;
  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 2u);
  EXPECT_GT(media.streams[1].End(), 1.5) << "the sound is there";
  int rate = 0;
  const auto channels = DecodeAudio(path.toStdString(), &rate);
  ASSERT_FALSE(channels.empty());
  const std::vector<float> middle(channels[0].begin() + rate / 2, channels[0].begin() + rate * 3 / 2);
  EXPECT_GT(ToneLevel(middle, rate, 440), 0.1);
}

// A user whose locale is not UTF-8 (no LANG at all, as on a fresh machine:
// the C locale, ASCII; or a Latin-1 locale) records into a folder with a
// Chinese name: the file gets exactly that name and plays. The Latin-1
// locale is made with localedef (from the locales package) where it can be.
TEST_F(QuillonRecordTest, ChineseFolderWorksUnderLocalesThatAreNotUtf8) {
  QTemporaryDir locales;
  ASSERT_TRUE(locales.isValid());
  const bool latin1 =
      QProcess::execute("localedef", {"-i", "en_US", "-f", "ISO-8859-1", locales.filePath("en_US.ISO-8859-1")}) == 0;
  struct Case {
    const char* name;
    QStringList variables;  // NAME=VALUE
    const char* charmap;    // what `locale charmap` says there
  };
  const Case cases[] = {
      {"no locale set", {}, "ANSI_X3.4-1968"},
      {"LANG=C", {"LANG=C"}, "ANSI_X3.4-1968"},
      {"LC_ALL=POSIX", {"LC_ALL=POSIX"}, "ANSI_X3.4-1968"},
      {"LANG=en_US.ISO-8859-1", {"LANG=en_US.ISO-8859-1", "LOCPATH=" + locales.path()}, "ISO-8859-1"},
  };
  const QString folder = Path("录像 保存");
  ASSERT_TRUE(QDir().mkpath(folder));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (QString(c.charmap) == "ISO-8859-1" && !latin1) {
      printf("no Latin-1 locale here (localedef failed): %s left out\n", c.name);
      continue;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LOCPATH"}) {
      environment.remove(name);
    }
    for (const QString& variable : c.variables) {
      environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    }
    QProcess charmap;
    charmap.setProcessEnvironment(environment);
    charmap.start("locale", {"charmap"});
    ASSERT_TRUE(charmap.waitForFinished(10000));
    ASSERT_EQ(charmap.readAllStandardOutput().trimmed().toStdString(), c.charmap) << "not the locale meant";

    const QString name = QString("片段 %1.mp4").arg(++n);
    const QString path = QDir(folder).filePath(name);
    const RunResult run =
        RunRecorder({"--output", path, "--duration", "1", "--audio", "none"}, 60000, environment);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).contains(name)) << QDir(folder).entryList().join(" ").toStdString();
    const MediaSummary media = ProbeMedia(path.toStdString());
    ASSERT_TRUE(media.opened);
    EXPECT_NEAR(media.durationSeconds, 1.0, 0.3);
    EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  }
}

TEST_F(QuillonRecordTest, SigtermFinishesTheFile) {
  QProcess recorder;
  const QString path = Path("term.mp4");
  // There is no --duration, so only the signal ends this recording.
  recorder.start(QUILLON_RECORD_PATH, {"--output", path, "--audio", "system"});
  ASSERT_TRUE(recorder.waitForStarted());
  ASSERT_TRUE(WaitForFile(path, -1, 10000)) << "the recording did not start";
  SleepMs(2500);
  recorder.terminate();  // SIGTERM
  ASSERT_TRUE(recorder.waitForFinished(20000));
  EXPECT_EQ(recorder.exitCode(), 0);
  EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 2u);
  // About 2.5 s were recorded; the lower limit leaves room for a slow start.
  EXPECT_GT(media.streams[0].End(), 1.5);
  // An ordinary file for players: its length in its header, seekable.
  const double length = media.streams[0].End() - media.streams[0].Start();
  EXPECT_NEAR(ReadMp4Header(path.toStdString()).movieSeconds, length, 0.1);
  // The browser check is an extra where Chromium is installed; the checks above hold without it.
  if (ChromiumAvailable()) {
    const BrowserPlayback playback = PlayInChromium(path.toStdString());
    EXPECT_TRUE(playback.Played()) << playback.error;
    EXPECT_NEAR(playback.duration, length, 0.15);
  }
}

// A stop while the recording still starts: the stop request (SIGTERM) as
// soon as the recorder begins to set the recording up, before the
// capture's first picture can have come, and a duration that ends the
// recording right after its first picture. The file left plays: its
// pictures decode and it lasts their time. When no picture had reached it
// yet there is no file, and the recorder says so.
TEST_F(QuillonRecordTest, StopWhileStartingLeavesAPlayableFileOrNone) {
  struct Case {
    const char* name;
    bool stopRequest;      // SIGTERM during the start
    QStringList extra;
    bool mustHavePicture;  // the capture's first picture came before the stop
  };
  const Case cases[] = {
      {"stop request during the start", true, {}, false},
      {"duration ending right after the first picture", false, {"--duration", "0.1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Path(c.stopRequest ? "stopped-starting.mp4" : "first-picture.mp4");
    QProcess recorder;
    recorder.start(QUILLON_RECORD_PATH, QStringList{"--output", path, "--audio", "none", "--verbose"} + c.extra);
    ASSERT_TRUE(recorder.waitForStarted());
    QByteArray err;
    if (c.stopRequest) {
      QElapsedTimer clock;
      clock.start();
      while (!err.contains("Start to record") && clock.elapsed() < 20000) {
        recorder.waitForReadyRead(100);
        err += recorder.readAllStandardError();
      }
      ASSERT_TRUE(err.contains("Start to record")) << "the recording did not begin to start";
      recorder.terminate();  // SIGTERM, while the encoders are still being set up
    }
    ASSERT_TRUE(recorder.waitForFinished(20000)) << "the recorder did not end";
    err += recorder.readAllStandardError();
    const bool kept = QFileInfo::exists(path);
    std::cout << c.name << ": " << (kept ? "a file with its first pictures" : "no file") << std::endl;
    if (!kept) {
      EXPECT_FALSE(c.mustHavePicture) << "no file, although a picture was captured";
      EXPECT_EQ(recorder.exitCode(), 1);
      EXPECT_TRUE(err.contains("quillon-record: stopped before anything was recorded: no file is left"))
          << err.right(2000).toStdString();
      continue;
    }
    EXPECT_EQ(recorder.exitCode(), 0) << err.right(2000).toStdString();
    const MediaSummary media = ProbeMedia(path.toStdString());
    ASSERT_TRUE(media.opened);
    ASSERT_EQ(media.streams.size(), 1u);
    const std::vector<DecodedPicture> pictures = DecodeVideo(path.toStdString());
    ASSERT_GE(pictures.size(), 1u) << "no picture of the file decodes";
    EXPECT_EQ(pictures[0].width, 1920);
    EXPECT_GT(media.durationSeconds, 0.0) << "the file says it lasts nothing";
    EXPECT_NEAR(ReadMp4Header(path.toStdString()).movieSeconds, pictures.size() / 25.0, 0.01);
    EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  }
}

}  // namespace
