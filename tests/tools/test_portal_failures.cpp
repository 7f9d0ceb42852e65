// Screen casts that go wrong, as the headless recorder meets them on a
// Wayland desktop: the cast's stream removed during a recording (on the
// real desktop of QUILLON_WAYLAND_DIR, through its PipeWire), and, through
// the fake portal on a private session bus with a fake cast stream on that
// desktop's PipeWire, a session the portal closes (the user stopped
// sharing), a stream that goes away, a cast that never sends a picture and
// a stored restore token the portal refuses. A cast that ends, ends the
// recording within 2 s with exit 3, the reason on standard error and the
// file up to there; one without a picture ends 5 s after the start. Skips
// with the reason when the desktop is not running.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <string>

#include "capture/portal/fakecastsource.h"
#include "capture/portal/fakeportal.h"
#include "support/mediaprobe.h"
#include "support/waylanddesktop.h"

namespace {

constexpr uint32_t kSourceColour = 0x3070c0;

bool Near(const uint8_t* rgb, uint32_t expected, int tolerance = 40) {
  const int want[3] = {int(expected >> 16) & 0xff, int(expected >> 8) & 0xff, int(expected) & 0xff};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int(rgb[c]) - want[c]) > tolerance) return false;
  }
  return true;
}

// One run of quillon-record, read as it goes.
class RecorderRun {
 public:
  RecorderRun(const QProcessEnvironment& environment, const QStringList& args) {
    process_.setProcessEnvironment(environment);
    process_.start(QUILLON_RECORD_PATH, QStringList{"--audio", "none", "--verbose", "--backend", "portal"} + args);
    clock_.start();
  }
  ~RecorderRun() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }

  // Waits until the log says `text`; false at the deadline or the exit.
  bool WaitFor(const std::string& text, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
      Read();
      if (log_.find(text) != std::string::npos) return true;
      if (process_.state() == QProcess::NotRunning || waited.elapsed() > timeoutMs) return false;
      process_.waitForReadyRead(20);
    }
  }
  // The exit status once it ended, -1 when it did not within timeoutMs.
  int Finish(int timeoutMs) {
    if (!process_.waitForFinished(timeoutMs)) return -1;
    Read();
    ended_ = clock_.elapsed();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  // Milliseconds since the start (or until the end, once finished).
  int64_t Elapsed() const { return ended_ >= 0 ? ended_ : clock_.elapsed(); }
  const std::string& Log() const { return log_; }
  // The number after `prefix` in the log, 0 when there is none.
  uint32_t NumberAfter(const std::string& prefix) const {
    const size_t at = log_.find(prefix);
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(log_.substr(at + prefix.size())));
  }

 private:
  void Read() { log_ += process_.readAllStandardError().toStdString(); }

  QProcess process_;
  QElapsedTimer clock_;
  int64_t ended_ = -1;
  std::string log_;
};

// Removes a PipeWire node of the desktop, as the desktop does when it stops
// a cast. False with the reason when it cannot.
bool RemovePipeWireNode(const QProcessEnvironment& environment, uint32_t node, std::string* why) {
  if (QStandardPaths::findExecutable("pw-cli").isEmpty()) {
    *why = "no pw-cli to remove the cast's node";
    return false;
  }
  std::string err;
  if (RunWithEnvironment("pw-cli", {"destroy", QString::number(node)}, environment, 5000, &err) != 0) {
    *why = "pw-cli destroy " + std::to_string(node) + " failed: " + err;
    return false;
  }
  return true;
}

class PortalFailureTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop_ = WaylandDesktopEnvironment(&why);
    if (desktop_.isEmpty()) GTEST_SKIP() << why;
    // A settings store of this test's own: the restore token lands there.
    desktop_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    if (!bus_.Start(&why)) GTEST_SKIP() << "no private session bus: " << why;
  }

  // The fake portal on the private bus, handing out a fake cast stream of
  // `frames` pictures (-1: no limit); the recorder's environment then
  // names that bus.
  void StartFakePortal(int frames, QJsonObject config = QJsonObject()) {
    std::string error;
    ASSERT_TRUE(source_.Start(desktop_, 640, 480, kSourceColour, frames, &error)) << error;
    config["version"] = 4;
    config["node"] = static_cast<int>(source_.Node());
    config["pipewire_socket"] = source_.PipeWireSocket();
    ASSERT_TRUE(bus_.StartPortal(config, &error)) << error;
    fake_ = desktop_;
    fake_.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
  }

  QString Path(const char* name) const { return dir_.filePath(name); }
  QString SettingsFile() const { return dir_.filePath("config/Brindle/quillon.conf"); }

  // The file holds a video that decodes and ends where the cast ended:
  // not before `least` seconds (the time from when the test saw the
  // recording begin to the cast's end, less a picture's worth), not after
  // `most` (the time from the recorder's own start to the cast's end); its
  // last picture is of `colour` at (x, y).
  void ExpectFileUpTo(const QString& path, double least, double most, int x, int y, uint32_t colour) {
    const MediaSummary media = ProbeMedia(path.toStdString());
    ASSERT_EQ(media.streams.size(), 1u) << path.toStdString();
    const double end = media.streams[0].End();
    printf("[ figures ] %s: %zu pictures, video ends at %.3f s; the cast ended %.3f s after the recording began\n",
           path.toStdString().c_str(), media.streams[0].pts.size(), end, least);
    EXPECT_GT(end, least - 0.7) << "the file lost the end of the recording";
    EXPECT_LT(end, most);
    EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
    const auto pictures = DecodeVideo(path.toStdString());
    ASSERT_FALSE(pictures.empty());
    EXPECT_TRUE(Near(pictures.back().At(x, y), colour)) << "at " << x << "," << y;
  }

  QTemporaryDir dir_;
  QProcessEnvironment desktop_;  // the Wayland desktop's
  QProcessEnvironment fake_;     // the same with the fake portal's bus
  PrivateSessionBus bus_;
  FakeCastSource source_;
};

// The desktop's portal removes the cast's PipeWire node when it stops the
// cast; here it is removed from outside, as the desktop would.
TEST_F(PortalFailureTest, RemovedStreamEndsTheRecordingWithItsFile) {
  PointerWiggler wiggler(desktop_);
  RecorderRun run(desktop_, {"--output", Path("removed.mp4"), "--duration", "30", "--fps", "30"});
  ASSERT_TRUE(run.WaitFor("init portal capture successfully", 30000)) << run.Log();
  const uint32_t node = run.NumberAfter("screen cast started, node ");
  ASSERT_NE(node, 0u) << run.Log();
  const int64_t startedAt = run.Elapsed();
  QThread::msleep(2000);
  const int64_t removedAt = run.Elapsed();
  std::string why;
  if (!RemovePipeWireNode(desktop_, node, &why)) GTEST_SKIP() << why;
  ASSERT_EQ(run.Finish(10000), 3) << run.Log();
  const int64_t took = run.Elapsed() - removedAt;
  printf("[ figures ] the recording ended %lld ms after the node was removed\n", static_cast<long long>(took));
  EXPECT_LE(took, 2000);
  EXPECT_NE(run.Log().find("the recording ended early: the screen sharing ended"), std::string::npos) << run.Log();
  ExpectFileUpTo(Path("removed.mp4"), (removedAt - startedAt) / 1000.0, removedAt / 1000.0, 240, 270,
                 WaylandBlockAt(240, 270));
}

enum class CastEnd { ClosedByPortal, StreamGone, NoPicture };

TEST_F(PortalFailureTest, CastThatEndsOrStaysSilentEndsTheRecording) {
  const struct {
    const char* name;
    CastEnd end;
    int frames;
  } cases[] = {
      {"closed", CastEnd::ClosedByPortal, -1},
      {"gone", CastEnd::StreamGone, -1},
      {"silent", CastEnd::NoPicture, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartFakePortal(c.frames);
    if (HasFatalFailure()) return;
    const QString output = Path(c.name) + ".mp4";
    RecorderRun run(fake_, {"--output", output, "--duration", "30", "--fps", "30"});
    ASSERT_TRUE(run.WaitFor("init portal capture successfully", 30000)) << run.Log();
    const int64_t startedAt = run.Elapsed();
    int64_t endedAt = startedAt;
    if (c.end != CastEnd::NoPicture) {
      QThread::msleep(2000);
      endedAt = run.Elapsed();
      if (c.end == CastEnd::ClosedByPortal) {
        ASSERT_TRUE(bus_.CloseSessions());
      } else {
        source_.Stop();
      }
    }
    ASSERT_EQ(run.Finish(15000), 3) << run.Log();
    const int64_t took = run.Elapsed() - endedAt;
    printf("[ figures ] %s: the recording ended %lld ms after %s\n", c.name, static_cast<long long>(took),
           c.end == CastEnd::NoPicture ? "it started" : "the cast ended");
    if (c.end == CastEnd::NoPicture) {
      EXPECT_GE(took, 4500) << "it gave up before 5 s";
      EXPECT_LE(took, 6500);
      EXPECT_NE(run.Log().find("the recording ended early: the shared screen sent no picture within 5 s"),
                std::string::npos)
          << run.Log();
      const MediaSummary media = ProbeMedia(output.toStdString());
      EXPECT_TRUE(media.streams.empty() || media.streams[0].pts.empty()) << "no picture came, none is in the file";
      // Without sound either, nothing was recorded: no file is left.
      EXPECT_TRUE(!QFileInfo::exists(output) || media.durationSeconds > 0) << "a file that lasts nothing was left";
    } else {
      EXPECT_LE(took, 2000);
      EXPECT_NE(run.Log().find("the recording ended early: the screen sharing ended"), std::string::npos)
          << run.Log();
      ExpectFileUpTo(output, (endedAt - startedAt) / 1000.0, endedAt / 1000.0, 320, 240, kSourceColour);
    }
    source_.Stop();
    bus_.StopPortal();
  }
}

// A restore token the portal refuses (it fails SelectSources or Start for
// it) is dropped and the user asked once, without it: the recording starts
// and keeps the new token, or, if the user declines now, the start is
// cancelled and no token is left.
TEST_F(PortalFailureTest, RefusedRestoreTokenIsDroppedAndTheUserAskedOnce) {
  const struct {
    const char* refusedBy;
    int answer;  // to the question without the token: 0 shares, 1 declines
    int status;
    size_t starts;  // Start calls: refused ones and the one without the token
    const char* storedAfter;
  } cases[] = {
      {"SelectSources", 0, 0, 1, "fresh"},
      {"Start", 0, 0, 2, "fresh"},
      {"SelectSources", 1, 4, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.refusedBy) + ", answer " + std::to_string(c.answer));
    {
      QSettings store(SettingsFile(), QSettings::IniFormat);
      store.setValue("record/screencasttoken", "stale");
    }
    QJsonObject config{{"refuse_token", c.refusedBy}, {"restore_token", "fresh"}};
    if (c.answer != 0) config["responses"] = QJsonObject{{"SelectSources", c.answer}};
    StartFakePortal(-1, config);
    if (HasFatalFailure()) return;
    const QString output = Path("token.mp4");
    QFile::remove(output);
    RecorderRun run(fake_, {"--output", output, "--duration", "1"});
    EXPECT_EQ(run.Finish(30000), c.status) << run.Log();
    EXPECT_NE(run.Log().find("refused the stored restore token"), std::string::npos) << run.Log();
    const auto selects = bus_.Calls("SelectSources");
    ASSERT_EQ(selects.size(), 2u) << "asked once with the token, once without";
    EXPECT_EQ(selects[0]["restore_token"].toString(), "stale");
    EXPECT_FALSE(selects[1].contains("restore_token"));
    EXPECT_EQ(bus_.Calls("Start").size(), c.starts);
    QSettings store(SettingsFile(), QSettings::IniFormat);
    EXPECT_EQ(store.value("record/screencasttoken").toString(), c.storedAfter);
    if (c.status == 0) {
      const MediaSummary media = ProbeMedia(output.toStdString());
      ASSERT_EQ(media.streams.size(), 1u);
      EXPECT_GE(media.streams[0].pts.size(), 2u);
    } else {
      EXPECT_NE(run.Log().find("the user declined to share the screen"), std::string::npos) << run.Log();
    }
    source_.Stop();
    bus_.StopPortal();
  }
}

}  // namespace
