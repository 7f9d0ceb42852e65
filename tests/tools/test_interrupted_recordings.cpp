// Recordings that kill -9 interrupted 9 s in, of the headless recorder and
// of the program itself, are finished afterwards (quillon-record --repair,
// and the program's next start): players nobody here wrote then agree on
// the length the file holds and seek to its last second.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <thread>

#include "capture/pulse/pulsetestsupport.h"
#include "support/browserplayback.h"
#include "support/filewait.h"
#include "support/gstplayback.h"
#include "support/mediaprobe.h"
#include "support/programlogs.h"
#include "support/signal.h"

namespace {

// Both tests start a recording, stop it with SIGKILL after this delay, check that the header holds
// no length yet, and let a later process finish the file. ExpectFinishedForEveryPlayer then takes
// the repaired header's length as the reference for the other tools. The fixture's temporary home
// keeps the recordings, settings and logs of the processes that get its environment. The expected
// length is derived from the same constant (9000 / 1000.0 = 9 s), so changing the delay changes
// both.
constexpr int kKillAfterMs = 9000;

// Gives -1 when ffprobe cannot start, takes longer than 20 s or prints something that is not a
// number, so a failed probe misses the 0.1 s comparison instead of passing for a length.
double FfprobeSeconds(const std::string& path) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                          QString::fromStdString(path)});
  if (!probe.waitForFinished(20000)) return -1;
  bool ok = false;
  const double seconds = probe.readAllStandardOutput().trimmed().toDouble(&ok);
  return ok ? seconds : -1;
}

// What the players make of the file before it is finished (for the log).
void PrintPlayersBefore(const std::string& path) {
  // These figures are only printed, never checked; -1 also stands for a missing GStreamer.
  printf("before: header %.3f s, ffprobe %.3f s, gst-discoverer %.3f s\n", ReadMp4Header(path).movieSeconds,
         FfprobeSeconds(path), GStreamerAvailable() ? DiscovererSeconds(path) : -1);
}

// A finished recording of about `recorded` seconds: the header's length is
// the length the streams hold; ffprobe, gst-discoverer and Chromium say so
// within 0.1 s; GStreamer and Chromium seek to 1 s before the end and play.
void ExpectFinishedForEveryPlayer(const std::string& path, double recorded) {
  // The ASSERTs below leave only this function, not the calling test, so callers make this their
  // last step.
  const Mp4Header header = ReadMp4Header(path);
  const MediaSummary media = ProbeMedia(path);
  ASSERT_TRUE(media.opened);
  ASSERT_EQ(media.streams.size(), 2u);
  const StreamSummary& video = media.streams[0];
  ASSERT_FALSE(video.pts.empty());
  // Packets can be stored in another order than they are shown, so the latest picture is the
  // largest timestamp, not the last entry. The check for an empty list has to come first, as the
  // iterator is dereferenced.
  const double lastPicture = video.Seconds(*std::max_element(video.pts.begin(), video.pts.end()));
  printf("header %.3f s (fragmented %.3f s), the last picture at %.3f s\n", header.movieSeconds,
         header.fragmentedSeconds, lastPicture);
  // For 9 s recorded, at least 7 s must remain. There is no upper limit, because the recorder runs
  // somewhat longer than the delay.
  EXPECT_GE(header.movieSeconds, recorded - 2.0) << "nothing whole is cut off";
  EXPECT_NEAR(header.fragmentedSeconds, header.movieSeconds, 0.001);
  // The length ends with the last picture, which lasts at most half a
  // second (a still screen).
  EXPECT_GT(header.movieSeconds, lastPicture);
  // Half a second for the last picture plus 0.1 s of tolerance.
  EXPECT_LE(header.movieSeconds, lastPicture + 0.6);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");

  const double ffprobe = FfprobeSeconds(path);
  printf("ffprobe: %.3f s\n", ffprobe);
  EXPECT_NEAR(ffprobe, header.movieSeconds, 0.1);

  if (GStreamerAvailable()) {
    const double discovered = DiscovererSeconds(path);
    // The 1.0 is counted back from the end: in a file of 9 s the seek must land near 8 s, the
    // first picture may come no earlier than 7.4 s and the last no earlier than 8.4 s.
    const GstPlayback gst = PlayInGStreamer(path, 1.0);
    printf("gst-discoverer: %.3f s; playbin: %.3f s, seeked to %.3f s, pictures %.3f..%.3f s, %s%s\n", discovered,
           gst.duration, gst.seekedTo, gst.firstPicture, gst.lastPicture, gst.reachedEnd ? "to the end" : "stopped",
           gst.error.empty() ? "" : (", " + gst.error).c_str());
    EXPECT_NEAR(discovered, header.movieSeconds, 0.1);
    EXPECT_TRUE(gst.ran && gst.error.empty()) << gst.error;
    EXPECT_NEAR(gst.duration, header.movieSeconds, 0.1);
    EXPECT_NEAR(gst.seekedTo, gst.duration - 1.0, 0.1);
    EXPECT_TRUE(gst.reachedEnd);
    // A still screen has a picture at least every half second.
    EXPECT_GE(gst.firstPicture, gst.duration - 1.0 - 0.6);
    EXPECT_GE(gst.lastPicture, gst.duration - 0.6);
  } else {
    printf("GStreamer (gst-discoverer-1.0, python3-gst-1.0, gstreamer1.0-libav) is not installed: not tried\n");
  }

  if (ChromiumAvailable()) {
    const BrowserPlayback chromium = PlayInChromium(path, 1.0);
    printf("chromium: duration %.3f s, seeked to %.3f s, played to %.3f s%s%s\n", chromium.duration,
           chromium.seekedTo, chromium.playedTo, chromium.error.empty() ? "" : ", ", chromium.error.c_str());
    EXPECT_TRUE(chromium.Played()) << chromium.error;
    EXPECT_NEAR(chromium.duration, header.movieSeconds, 0.1);
    EXPECT_NEAR(chromium.seekedTo, chromium.duration - 1.0, 0.1);
  } else {
    printf("chromium is not installed: browser playback not tried\n");
  }
}

// Each test gets a new instance, hence an empty home of its own; the folder is removed with the
// fixture.
class InterruptedRecordingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs the test desktop";
    ASSERT_TRUE(home_.isValid());
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("HOME", home_.path());
    environment_.insert("XDG_DATA_HOME", home_.filePath("data"));
    environment_.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    environment_.insert("QT_QPA_PLATFORM", "xcb");
    ASSERT_TRUE(QDir().mkpath(home_.filePath("Videos")));
  }

  // Without a name this is the folder itself, which the second test lists.
  QString Videos(const QString& name = QString()) const { return home_.filePath("Videos/" + name); }
  QString LogFolder() const { return home_.filePath("data/Quillon/log"); }

  QTemporaryDir home_;
  QProcessEnvironment environment_;
};

TEST_F(InterruptedRecordingsTest, KilledRecordersFileIsFinishedByRepair) {
  const QString path = Videos("killed.mp4");
  QProcess recorder;
  recorder.setProcessEnvironment(environment_);
  recorder.start(QUILLON_RECORD_PATH, {"--output", path, "--audio", "system"});
  ASSERT_TRUE(recorder.waitForStarted());
  ASSERT_TRUE(WaitForFile(path, -1, 10000)) << "no file";
  // The delay counts from the file's appearance, not from the start of the process, so slow
  // startup does not shorten the recording.
  SleepMs(kKillAfterMs);
  {
    // While it records, the file is left alone.
    QProcess repair;
    repair.start(QUILLON_RECORD_PATH, {"--repair", path});
    ASSERT_TRUE(repair.waitForFinished(20000));
    const QString said = QString::fromUtf8(repair.readAllStandardError());
    printf("--repair during the recording: exit %d, %s", repair.exitCode(), qPrintable(said));
    EXPECT_EQ(repair.exitCode(), 1);
    EXPECT_TRUE(said.contains("is being recorded")) << said.toStdString();
  }
  recorder.kill();  // SIGKILL: nothing runs after it
  ASSERT_TRUE(recorder.waitForFinished(5000));
  PrintPlayersBefore(path.toStdString());
  EXPECT_EQ(ReadMp4Header(path.toStdString()).fragmentedSeconds, -1) << "no length in the header yet";

  // The second run shows that repairing a finished file is harmless: it must exit with 0 too, but
  // report that there was nothing left to do.
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    QProcess repair;
    repair.start(QUILLON_RECORD_PATH, {"--repair", path});
    ASSERT_TRUE(repair.waitForFinished(20000));
    const QString said = QString::fromUtf8(repair.readAllStandardOutput() + repair.readAllStandardError());
    printf("--repair, %s run: exit %d, %s", run, repair.exitCode(), qPrintable(said));
    EXPECT_EQ(repair.exitCode(), 0);
    // The conversion to std::string compares the text; two char pointers would compare addresses.
    EXPECT_TRUE(said.contains(run == std::string("first") ? "finished: " : "is finished already"))
        << said.toStdString();
  }
  ExpectFinishedForEveryPlayer(path.toStdString(), kKillAfterMs / 1000.0);
}

TEST_F(InterruptedRecordingsTest, KilledProgramsRecordingIsFinishedAtItsNextStart) {
  QProcess program;
  program.setProcessEnvironment(environment_);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QUILLON_PATH, QStringList());
  ASSERT_TRUE(program.waitForStarted());
  ASSERT_TRUE(WaitForProgramLog(LogFolder(), "watching SIGTERM", 20000)) << "the program did not come up";
  QProcess toggle;
  QProcessEnvironment commandEnvironment = environment_;
  // The command has to reach the running program without a display of its own; it still shares the
  // home folders.
  commandEnvironment.remove("DISPLAY");
  toggle.setProcessEnvironment(commandEnvironment);
  toggle.start(QUILLON_PATH, {"--toggle"});
  ASSERT_TRUE(toggle.waitForFinished(15000));
  ASSERT_EQ(toggle.exitCode(), 0);
  // Exit code 0 only covers the command, so the log has to show that recording began before the
  // delay starts.
  ASSERT_TRUE(WaitForProgramLog(LogFolder(), "ffmpeg inits successfully", 20000)) << "--toggle started nothing";
  SleepMs(kKillAfterMs);
  program.kill();
  ASSERT_TRUE(program.waitForFinished(5000));
  const QStringList files = QDir(Videos()).entryList({"*.mp4"}, QDir::Files);
  // The program picks the file name itself, so the test finds the recording by its being the only
  // one.
  ASSERT_EQ(files.size(), 1);
  const std::string path = Videos(files[0]).toStdString();
  PrintPlayersBefore(path);
  ASSERT_EQ(ReadMp4Header(path).fragmentedSeconds, -1) << "no length in the header yet";

  QProcess next;
  next.setProcessEnvironment(environment_);
  next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  next.start(QUILLON_PATH, QStringList());
  ASSERT_TRUE(next.waitForStarted());
  // The result is kept and asserted only after the program has been stopped, since a failed ASSERT
  // here would return while it still runs.
  const bool finished = WaitForProgramLog(LogFolder(), "interrupted recording", 20000);
  ::kill(static_cast<pid_t>(next.processId()), SIGTERM);
  // SIGTERM gets 15 s to work before the process is killed.
  if (!next.waitForFinished(15000)) {
    next.kill();
    next.waitForFinished(5000);
  }
  ASSERT_TRUE(finished) << "the next start did not finish the file";
  ExpectFinishedForEveryPlayer(path, kKillAfterMs / 1000.0);
}

}  // namespace
