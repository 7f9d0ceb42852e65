// The headless recorder when something goes wrong: killed, its display or
// its sound server gone, its disk full. Whatever happens, the file keeps
// what was recorded before, and a failure that ends the recording says so.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

#include "capture/pulse/pulsetestsupport.h"
#include "capture/x11/x11testsupport.h"
#include "support/browserplayback.h"
#include "support/filewait.h"
#include "support/mediaprobe.h"
#include "support/signal.h"

namespace {

// Starts quillon-record with the arguments and the extra environment.
void StartRecorder(QProcess* process, const QStringList& args, const QStringList& environment = {}) {
  // Starts from the test's own environment, so the recorder keeps what is not overridden; an entry
  // with a known name replaces the old value.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Splits at the first equals sign only: A=b=c sets A to b=c.
  for (const QString& entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
  process->setProcessEnvironment(env);
  // Returns without waiting, so callers go on with waitForStarted.
  process->start(QUILLON_RECORD_PATH, args);
}

// Everything but the file's last `margin` seconds decodes without an error.
void ExpectCleanUpTo(const std::string& path, double margin) {
  const MediaSummary media = ProbeMedia(path);
  // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
  ASSERT_TRUE(media.opened) << path;
  double end = 1e9;
  // The stream that ends first sets the limit. With video to 4.8 s, sound to 4.6 s and a margin of
  // 1.0, the first 3.6 s must decode without errors.
  for (const StreamSummary& stream : media.streams) end = std::min(end, stream.End());
  ASSERT_GT(end, margin) << path;
  EXPECT_EQ(FfmpegDecodeErrors(path, end - margin), "") << "decoding the first " << end - margin << " s";
}

// A browser loads the file, knows its length, seeks and plays.
void ExpectPlaysInABrowser(const std::string& path, double atLeastSeconds) {
  // A missing browser is no failure and does not skip the test, whose other checks still count.
  if (!ChromiumAvailable()) {
    printf("chromium is not installed: browser playback not tried\n");
    return;
  }
  const BrowserPlayback playback = PlayInChromium(path);
  printf("chromium: duration %.3f s, %dx%d, seeked to %.3f s, played to %.3f s%s%s\n", playback.duration,
         playback.width, playback.height, playback.seekedTo, playback.playedTo, playback.error.empty() ? "" : ", ",
         playback.error.c_str());
  EXPECT_TRUE(playback.Played()) << playback.error;
  EXPECT_GE(playback.duration, atLeastSeconds);
}

class RecordFailuresTest : public testing::Test {
 protected:
  // The name may contain a folder, as in disk/full.mp4, but that folder is not created here.
  QString Path(const char* name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

TEST_F(RecordFailuresTest, KilledRecorderLeavesAFilePlayingToWithinTwoSeconds) {
  TonePlayer speaker("speaker", 440, 0.5f);
  ASSERT_TRUE(speaker.Start());
  ASSERT_TRUE(speaker.WaitUntilFlowing());
  // Two different moments, so that the result does not hang on where in the writing the kill
  // falls.
  for (int killAfterMs : {3200, 5700}) {
    SCOPED_TRACE(killAfterMs);
    QProcess recorder;
    const QString path = Path("killed.mp4");
    // Both passes use the same name. If the first file stayed, the wait below would find it at
    // once and the clock would start before the new recording.
    QFile::remove(path);
    StartRecorder(&recorder, {"--output", path, "--audio", "system"});
    ASSERT_TRUE(recorder.waitForStarted());
    // The file is created right before the recording starts.
    ASSERT_TRUE(WaitForFile(path, -1, 10000)) << "no file";
    const int64_t begun = NowUs();
    SleepMs(killAfterMs);
    // Measured and not taken from killAfterMs, since a sleep can last longer than asked. After
    // 3.25 s the streams must reach at least 1.25 s.
    const double recorded = (NowUs() - begun) / 1e6;
    recorder.kill();  // SIGKILL: nothing runs after it
    // Once the process is gone, nothing changes the file while it is probed.
    ASSERT_TRUE(recorder.waitForFinished(5000));

    const MediaSummary media = ProbeMedia(path.toStdString());
    ASSERT_TRUE(media.opened);
    ASSERT_EQ(media.streams.size(), 2u);
    const StreamSummary& video = media.streams[0];
    const StreamSummary& audio = media.streams[1];
    printf("killed after %.2f s: video to %.3f s, audio to %.3f s, container %.3f s\n", recorded, video.End(),
           audio.End(), media.durationSeconds);
    EXPECT_GE(video.End(), recorded - 2.0);
    EXPECT_GE(audio.End(), recorded - 2.0);
    EXPECT_GE(media.durationSeconds, recorded - 2.0) << "the length a player or the list reads";
    // The last second is left out because the kill can cut off the writing at any point.
    ExpectCleanUpTo(path.toStdString(), 1.0);
    int rate = 0;
    const auto channels = DecodeAudio(path.toStdString(), &rate);
    ASSERT_FALSE(channels.empty());
    // One second of sound, from 0.5 s to 1.5 s, clear of the start and of the torn end.
    const std::vector<float> middle(channels[0].begin() + rate / 2, channels[0].begin() + rate * 3 / 2);
    EXPECT_GT(ToneLevel(middle, rate, 440), 0.1);
    ExpectPlaysInABrowser(path.toStdString(), recorded - 2.0);
  }
}

TEST_F(RecordFailuresTest, LostDisplayEndsTheRecordingWithAPlayableFile) {
  // Stopping the shared display would take it away from the other tests, so this one has an X
  // server of its own.
  PrivateXServer server;
  ASSERT_TRUE(server.Start());
  QProcess recorder;
  const QString path = Path("lostdisplay.mp4");
  StartRecorder(&recorder, {"--output", path, "--audio", "none"},
                {"DISPLAY=" + QString::fromStdString(server.Name())});
  ASSERT_TRUE(recorder.waitForStarted());
  ASSERT_TRUE(WaitForFile(path, 0, 10000)) << "no file";
  SleepMs(4000);
  server.Stop();
  QElapsedTimer sinceLoss;
  sinceLoss.start();
  // Without --duration only the lost display can end the recording. The long wait merely bounds a
  // hang; an exit after 5 s still fails the 3 s limit below, but the file is checked all the same.
  ASSERT_TRUE(recorder.waitForFinished(10000)) << "still recording 10 s after the display went away";
  const double exitSeconds = sinceLoss.elapsed() / 1000.0;
  const std::string err = recorder.readAllStandardError().toStdString();
  printf("exited %.2f s after the display went away, status %d: %s", exitSeconds, recorder.exitCode(), err.c_str());
  EXPECT_LT(exitSeconds, 3.0);
  // Checked along with the code, because an exit code means something only after a normal exit.
  EXPECT_EQ(recorder.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(recorder.exitCode(), 3);
  EXPECT_NE(err.find("the screen cannot be captured"), std::string::npos) << err;

  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_GT(media.streams[0].End(), 3.0);
  // Decoded to the very end, with no margin as after a kill: here the recorder has had the chance
  // to finish the file.
  EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  EXPECT_NEAR(ReadMp4Header(path.toStdString()).movieSeconds, media.streams[0].End() - media.streams[0].Start(), 0.1)
      << "a recording ended by a failure is finished like any other";
  ExpectPlaysInABrowser(path.toStdString(), 3.0);
}

// A PulseAudio server of the test's own, that it may kill and start again
// on the same socket.
class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(const QString& folder) : folder_(folder) {}
  ~PrivateSoundServer() { Kill(); }

  // The socket path depends only on the folder, so a restarted server is found at the same address
  // by clients that knew the old one.
  QString Address() const { return "unix:" + folder_ + "/native"; }

  // Can be called again after Kill. True means that the server has answered a command, not merely
  // that its process exists.
  bool Start() {
    QDir().mkpath(folder_ + "/runtime");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Runtime folders of its own keep its state apart from that of the desktop's server.
    env.insert("XDG_RUNTIME_DIR", folder_ + "/runtime");
    env.insert("PULSE_RUNTIME_PATH", folder_ + "/runtime");
    // On the second start the test's environment already names this server's own socket; the
    // server process is started without that setting.
    env.remove("PULSE_SERVER");
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // its D-Bus names are the desktop's server's
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Staying in the foreground keeps the server a direct child that Kill can reach. -n leaves out
    // the default start-up script, so only the modules named here are loaded, and the idle time of
    // -1 keeps it running without clients.
    server_.start("pulseaudio",
                  {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--system=false",
                   "--use-pid-file=false", "--load=module-native-protocol-unix socket=" + folder_ +
                   "/native auth-anonymous=1",
                   "--load=module-null-sink sink_name=speaker", "--load=module-always-sink"});
    if (!server_.waitForStarted(5000)) return false;
    // The process runs before its socket accepts anyone, so the command is repeated until it
    // succeeds: up to 100 tries with 50 ms between them, about 5 s plus the time pactl takes.
    for (int i = 0; i < 100; ++i) {
      if (Command("set-default-sink speaker")) return true;
      SleepMs(50);
    }
    return false;
  }

  void Kill() {
    // Makes a second call harmless, such as the destructor's after a test has killed the server
    // itself.
    if (server_.state() == QProcess::NotRunning) return;
    server_.kill();
    // The process must have ended before the same QProcess can be started again.
    server_.waitForFinished(5000);
  }

  // Runs pactl against this server whatever PULSE_SERVER says. The text is split at each space, so
  // a single argument cannot contain one. A timeout, a crash and a non-zero exit all count as
  // failure.
  bool Command(const QString& arguments) {
    QProcess pactl;
    pactl.start("pactl", QStringList{"-s", Address()} + arguments.split(' '));
    return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
  }

 private:
  QString folder_;
  QProcess server_;
};

TEST_F(RecordFailuresTest, SoundServerLossIsSilenceAndTheSoundComesBack) {
  PrivateSoundServer sound(Path("pulse"));
  ASSERT_TRUE(sound.Start());
  // Set in the test's own environment, because the tone players here and the recorder started from
  // it must both reach the private server.
  ScopedEnv server("PULSE_SERVER", sound.Address().toStdString());

  QProcess recorder;
  const QString path = Path("soundloss.mp4");
  // The 13 s have to cover the first tone, the 2 s without a server, its restart and at least 3 s
  // of the second tone.
  StartRecorder(&recorder, {"--output", path, "--audio", "system", "--duration", "13"});
  ASSERT_TRUE(recorder.waitForStarted());
  // The file is created right before the recording starts.
  ASSERT_TRUE(WaitForFile(path, -1, 10000)) << "no file";
  const int64_t begun = NowUs();
  SleepMs(1000);
  {
    // The inner block ends this player before its server is killed.
    TonePlayer before("speaker", 440, 0.5f);
    ASSERT_TRUE(before.Start() && before.WaitUntilFlowing());
    SleepMs(2500);
  }
  sound.Kill();
  // Times count from the moment the file appeared, so they serve as positions in the recording,
  // give or take the start-up; the windows below keep at least half a second from the loss.
  const double lostAt = (NowUs() - begun) / 1e6;
  SleepMs(2000);
  ASSERT_TRUE(sound.Start());
  TonePlayer after("speaker", 1000, 0.5f);
  ASSERT_TRUE(after.Start() && after.WaitUntilFlowing());
  const double backAt = (NowUs() - begun) / 1e6;
  ASSERT_TRUE(recorder.waitForFinished(30000));
  EXPECT_EQ(recorder.exitCode(), 0) << recorder.readAllStandardError().toStdString();
  printf("server lost at %.2f s, back with a tone at %.2f s\n", lostAt, backAt);

  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 2u);
  const StreamSummary& video = media.streams[0];
  const StreamSummary& audio = media.streams[1];
  EXPECT_NEAR(audio.End() - audio.Start(), video.End() - video.Start(), 0.15) << "sound kept its time";
  int rate = 0;
  const auto channels = DecodeAudio(path.toStdString(), &rate);
  ASSERT_EQ(channels.size(), 2u);
  // Both ends are clamped to the decoded sound and the last is never before the first, so a short
  // recording gives a short or empty piece. With 10 s at 48000 Hz, 9.5 to 12 gives samples 456000
  // to 479999.
  auto window = [&](double from, double to) {
    const size_t first = std::min(channels[0].size(), size_t(std::max(0.0, from) * rate));
    const size_t last = std::max(first, std::min(channels[0].size(), size_t(std::max(0.0, to) * rate)));
    return std::vector<float>(channels[0].begin() + first, channels[0].begin() + last);
  };
  EXPECT_GT(ToneLevel(window(lostAt - 2.0, lostAt - 0.5), rate, 440), 0.1) << "before the loss";
  // The server stays away for at least 2 s, so this second of sound lies wholly inside the gap.
  EXPECT_LT(ToneLevel(window(lostAt + 0.5, lostAt + 1.5), rate, 440), 0.02) << "silence while it is gone";
  // Makes sure that the last window is fully recorded. It begins 1.5 s after the tone is back,
  // which leaves the recorder time to connect again.
  ASSERT_GT(audio.End(), backAt + 3.0);
  EXPECT_GT(ToneLevel(window(backAt + 1.5, backAt + 3.0), rate, 1000), 0.1)
      << "sound again once the server is back";
}

// The folder the recording goes into is deleted with it: the recording ends
// at once as a failure that says so, not as a success with no file.
TEST_F(RecordFailuresTest, DeletedOutputFolderEndsTheRecordingAndSaysSo) {
  const QString folder = Path("doomed");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + "/gone.mp4";
  QProcess recorder;
  StartRecorder(&recorder, {"--output", path, "--audio", "system", "--duration", "30"});
  ASSERT_TRUE(recorder.waitForStarted());
  ASSERT_TRUE(WaitForFile(path, 0, 10000)) << "no file";
  SleepMs(1500);
  ASSERT_TRUE(QDir(folder).removeRecursively());
  QElapsedTimer sinceGone;
  sinceGone.start();
  ASSERT_TRUE(recorder.waitForFinished(10000)) << "still recording 10 s after its folder went away";
  const double exitSeconds = sinceGone.elapsed() / 1000.0;
  const std::string err = recorder.readAllStandardError().toStdString();
  printf("exited %.2f s after the folder went away, status %d: %s", exitSeconds, recorder.exitCode(), err.c_str());
  EXPECT_LT(exitSeconds, 3.0);
  EXPECT_EQ(recorder.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(recorder.exitCode(), 3);
  EXPECT_NE(err.find("the output folder was removed"), std::string::npos) << err;
  EXPECT_FALSE(QFileInfo::exists(folder)) << "the recorder made the folder again";
}

// Sound that is asked for but missing (no sound server; a server whose only
// source is a monitor, so no microphone) is said on standard error, and the
// recording goes on with what there is.
TEST_F(RecordFailuresTest, MissingSoundIsToldAndThePictureRecorded) {
  PrivateSoundServer noMicrophone(Path("pulse"));
  ASSERT_TRUE(noMicrophone.Start());
  const QString nowhere = "PULSE_SERVER=unix:" + Path("no-such-server");
  const QString serverWithoutMicrophone = "PULSE_SERVER=" + noMicrophone.Address();
  struct Case {
    QString server;
    const char* audio;
    const char* message;
    size_t streams;
  };
  const Case cases[] = {
      {nowhere, "system", "no sound device for the system sound: recording the picture only", 1},
      {nowhere, "both", "no sound device for the system sound and the microphone: recording the picture only", 1},
      {serverWithoutMicrophone, "mic", "no sound device for the microphone: recording the picture only", 1},
      {serverWithoutMicrophone, "both", "no sound device for the microphone: recording the picture and the system sound",
       2},
      {serverWithoutMicrophone, "system", nullptr, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server.toStdString() + " --audio " + c.audio);
    const QString path = Path(("missing" + std::to_string(n++) + ".mp4").c_str());
    QProcess recorder;
    StartRecorder(&recorder, {"--output", path, "--audio", c.audio, "--duration", "2"}, {c.server});
    ASSERT_TRUE(recorder.waitForFinished(20000)) << "no end within 20 s";
    const std::string err = recorder.readAllStandardError().toStdString();
    EXPECT_EQ(recorder.exitCode(), 0) << err;
    if (c.message != nullptr) {
      EXPECT_NE(err.find(std::string("quillon-record: ") + c.message), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("no sound device"), std::string::npos) << err;
    }
    const MediaSummary media = ProbeMedia(path.toStdString());
    ASSERT_EQ(media.streams.size(), c.streams);
    EXPECT_GT(media.streams[0].End(), 1.5);
    EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  }
}

// A small file system of the test's own (root only).
class SmallDisk {
 public:
  SmallDisk(const QString& folder, int megabytes) : folder_(folder) {
    QDir().mkpath(folder);
    const std::string options = "size=" + std::to_string(megabytes) + "m";
    // The user is checked first, so without root no mount is tried and Mounted stays false.
    mounted_ = geteuid() == 0 &&
               mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    // Unmounts only what was mounted here. MNT_DETACH takes the folder out of the tree even if a
    // file on it is still open. The test's disk goes before the fixture's temporary folder, which
    // can then be removed.
    if (mounted_) umount2(folder_.toLocal8Bit().constData(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  QString folder_;
  bool mounted_ = false;
};

TEST_F(RecordFailuresTest, FullDiskEndsTheRecordingWithAPlayableFile) {
  SmallDisk disk(Path("disk"), 24);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const QString path = Path("disk/full.mp4");
  QProcess recorder;
  StartRecorder(&recorder, {"--output", path, "--audio", "system", "--resolution", "native"});
  ASSERT_TRUE(recorder.waitForStarted());
  ASSERT_TRUE(WaitForFile(path, 0, 10000)) << "no file";
  SleepMs(2500);
  // Another program takes all the space that is left.
  QFile filler(Path("disk/filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(1 << 16, 'x');
  while (filler.write(block) == block.size()) {
  }
  filler.close();
  QElapsedTimer sinceFull;
  sinceFull.start();
  ASSERT_TRUE(recorder.waitForFinished(15000)) << "still recording on a full disk";
  const std::string err = recorder.readAllStandardError().toStdString();
  printf("exited %.2f s after the disk filled, status %d: %s", sinceFull.elapsed() / 1000.0, recorder.exitCode(),
         err.c_str());
  EXPECT_EQ(recorder.exitCode(), 3);
  EXPECT_NE(err.find("writing the file failed"), std::string::npos) << err;

  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 2u);
  EXPECT_GT(media.streams[0].End(), 1.5) << "what was recorded before the disk filled";
  // A fragment written only in part is cut off: the rest decodes to the end.
  EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  // And the file is finished from what it holds: its length is in the header.
  const Mp4Header header = ReadMp4Header(path.toStdString());
  EXPECT_GT(header.fragmentedSeconds, 1.5);
  EXPECT_NEAR(header.movieSeconds, header.fragmentedSeconds, 0.001);
}

}  // namespace
