// The program itself on the test desktop: a recording started with the
// global hot key survives the end of the session (SIGTERM, as at shutdown
// or log-off) as a finished file, and the program then goes.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "support/mediaprobe.h"
#include "support/programlogs.h"

namespace {

class QuillonAppTest : public testing::Test {
 protected:
  void SetUp() override {
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs the test desktop";
    ASSERT_TRUE(home_.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home_.path());
    environment.insert("XDG_DATA_HOME", home_.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }

  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(5000);
    }
  }

  QString Logs() const { return ReadProgramLogs(home_.filePath("data/Quillon/log")); }

  bool WaitForLog(const QString& text, int timeoutMs = 10000) const {
    return WaitForProgramLog(home_.filePath("data/Quillon/log"), text, timeoutMs);
  }

  QStringList Recordings() const {
    return QDir(home_.filePath("Videos")).entryList({"*.mp4"}, QDir::Files);
  }

  QTemporaryDir home_;
  QProcess program_;
};

TEST_F(QuillonAppTest, TerminationDuringARecordingFinishesTheFile) {
  program_.start(QUILLON_PATH, QStringList());
  ASSERT_TRUE(program_.waitForStarted());
  ASSERT_TRUE(WaitForLog("watching SIGTERM")) << Logs().toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  ASSERT_EQ(QProcess::execute("xdotool", {"key", "alt+9"}), 0);
  ASSERT_TRUE(WaitForLog("Start to record")) << "the hot key started nothing";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ::kill(static_cast<pid_t>(program_.processId()), SIGTERM);

  ASSERT_TRUE(program_.waitForFinished(15000)) << "the program stayed after SIGTERM";
  EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program_.exitCode(), 0);
  EXPECT_TRUE(Logs().contains("System is going to shutdown"));

  const QStringList files = Recordings();
  ASSERT_EQ(files.size(), 1) << Logs().toStdString();
  const std::string path = home_.filePath("Videos/" + files[0]).toStdString();
  const MediaSummary media = ProbeMedia(path);
  ASSERT_TRUE(media.opened) << "the file was not finished";
  ASSERT_FALSE(media.streams.empty());
  EXPECT_NEAR(media.streams[0].End() - media.streams[0].Start(), 2.5, 0.8);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
}

}  // namespace
