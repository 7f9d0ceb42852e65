// The frame rate a recording of a still screen declares and holds, as
// tools nobody here wrote read it: ffprobe counts the pictures and reads
// the declared rates, mediainfo says whether the rate is constant. By
// default every slot of the frame grid has a picture; --variable-frame-rate
// (or the stored setting) leaves out the frames in which nothing changed.

#include <gtest/gtest.h>

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "capture/x11/x11testsupport.h"

namespace {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

RunResult RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& environment,
              int timeoutMs = 60000) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, args);
  RunResult result;
  if (!process.waitForStarted(5000)) {
    result.err = "could not start " + program.toStdString();
    return result;
  }
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    result.err = program.toStdString() + " did not finish within " + std::to_string(timeoutMs) + " ms";
    return result;
  }
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

std::string Trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

class FrameRateTest : public testing::Test {
 protected:
  void SetUp() override {
    // A store of its own, so that the user's settings do not count.
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
  }

  // Records `seconds` of the still screen; "" or why not.
  std::string Record(const QString& path, double seconds, const char* fps, const QStringList& extra = {}) {
    const RunResult run = RunProgram(QUILLON_RECORD_PATH,
                              QStringList{"--output", path, "--duration", QString::number(seconds), "--fps", fps,
                                          "--audio", "none", "--resolution", "native", "--region",
                                          "0,0,640,480"} +
                                  extra,
                              environment_, int(seconds * 1000) + 30000);
    return run.exitCode == 0 ? "" : "quillon-record failed: " + run.err;
  }

  // ffprobe's figures of the video stream: packets counted, the two rates.
  struct Probe {
    long packets = -1;
    std::string realRate;
    std::string averageRate;
  };
  Probe Ffprobe(const QString& path) {
    const RunResult run = RunProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                          "stream=nb_read_packets,r_frame_rate,avg_frame_rate", "-of",
                                          "default=noprint_wrappers=1", path},
                              environment_);
    Probe probe;
    for (const QString& line : QString::fromStdString(run.out).split('\n')) {
      const QString value = line.section('=', 1);
      if (line.startsWith("nb_read_packets=")) probe.packets = value.toLong();
      if (line.startsWith("r_frame_rate=")) probe.realRate = value.toStdString();
      if (line.startsWith("avg_frame_rate=")) probe.averageRate = value.toStdString();
    }
    return probe;
  }

  // mediainfo's "Frame rate mode" of the video: "CFR" or "VFR".
  std::string MediainfoMode(const QString& path) {
    return Trimmed(RunProgram("mediainfo", {"--Inform=Video;%FrameRate_Mode%", path}, environment_).out);
  }
  std::string MediainfoText(const QString& path) { return RunProgram("mediainfo", {path}, environment_).out; }

  QTemporaryDir dir_;
  QProcessEnvironment environment_;
};

// Ten seconds of a still screen: 300 pictures at 30 and at 29.97 fps, one
// declared rate, and mediainfo says "Constant".
TEST_F(FrameRateTest, StillScreenHasAPictureInEverySlotByDefault) {
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  scene.AddBlock(0, 0, 640, 480, kGrey);
  scene.AddBlock(100, 100, 200, 200, kRed);
  scene.Sync();
  struct Case {
    const char* fps;
    const char* rate;
  };
  for (const Case& c : {Case{"30", "30/1"}, Case{"29.97", "30000/1001"}}) {
    SCOPED_TRACE(c.fps);
    const QString path = dir_.filePath(QString("still-%1.mp4").arg(c.fps));
    ASSERT_EQ(Record(path, 10, c.fps), "");
    const Probe probe = Ffprobe(path);
    EXPECT_EQ(probe.packets, 300);
    EXPECT_EQ(probe.realRate, c.rate);
    EXPECT_EQ(probe.averageRate, c.rate);
    EXPECT_EQ(MediainfoMode(path), "CFR");
    const std::string text = MediainfoText(path);
    EXPECT_NE(text.find("Frame rate mode                          : Constant"), std::string::npos) << text;
  }
}

// The variable rate, asked for by the option or by the stored setting,
// leaves out the frames in which nothing changed (a picture every half
// second), and mediainfo says so.
TEST_F(FrameRateTest, VariableRateFromTheOptionOrTheSetting) {
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  scene.AddBlock(0, 0, 640, 480, kGrey);
  scene.Sync();
  struct Case {
    const char* name;
    QStringList extra;
    bool stored;
  };
  for (const Case& c : {Case{"option", {"--variable-frame-rate"}, false}, Case{"setting", {}, true}}) {
    SCOPED_TRACE(c.name);
    {
      QSettings store(dir_.filePath("config/Brindle/quillon.conf"), QSettings::IniFormat);
      if (c.stored) {
        store.setValue("record/variableframerate", true);
      } else {
        store.remove("record/variableframerate");
      }
    }
    const QString path = dir_.filePath(QString("variable-%1.mp4").arg(c.name));
    ASSERT_EQ(Record(path, 3, "30", c.extra), "");
    const Probe probe = Ffprobe(path);
    std::printf("%s: %ld pictures in 3 s\n", c.name, probe.packets);
    EXPECT_GE(probe.packets, 6);
    EXPECT_LE(probe.packets, 12);
    EXPECT_EQ(MediainfoMode(path), "VFR");
  }
  const RunResult help = RunProgram(QUILLON_RECORD_PATH, {"--help"}, environment_);
  EXPECT_NE((help.out + help.err).find("--variable-frame-rate"), std::string::npos);
}

}  // namespace
