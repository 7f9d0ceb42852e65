// The program itself on the test desktop: a recording started with the
// global hot key survives the end of the session (SIGTERM, as at shutdown
// or log-off) as a finished file, and the program then goes; later
// launches with --toggle and --stop drive its recording as the hot keys do.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <thread>

#include "support/mediaprobe.h"
#include "support/programlogs.h"

namespace {

// The time of day, in seconds, of the first log line that holds `text`;
// -1 when there is none.
double LogSeconds(const QString& logs, const QString& text) {
  static const QRegularExpression stamp("^[IWEF]\\d{4,8} (\\d\\d):(\\d\\d):(\\d\\d\\.\\d+) ");
  for (const QString& line : logs.split('\n')) {
    if (!line.contains(text)) continue;
    const QRegularExpressionMatch match = stamp.match(line);
    if (!match.hasMatch()) continue;
    return match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60 + match.captured(3).toDouble();
  }
  return -1;
}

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

  // Runs `quillon <option>` as a later launch does from a desktop's key
  // binding, without an X display; its exit code (-1 when it hung or
  // crashed), and what it wrote to standard error in *errors.
  int Command(const QString& option, QString* errors) {
    QProcess command;
    QProcessEnvironment environment = program_.processEnvironment();
    environment.remove("DISPLAY");
    command.setProcessEnvironment(environment);
    command.start(QUILLON_PATH, {option});
    if (!command.waitForFinished(15000)) {
      command.kill();
      command.waitForFinished(5000);
      *errors = "no end within 15 s";
      return -1;
    }
    *errors = QString::fromUtf8(command.readAllStandardError());
    return command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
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

// quillon --toggle starts, pauses and resumes the running program's
// recording, --stop finishes it: each command is carried out as the hot key
// would, and the file holds the time the recording ran, without the pause.
// The program's texts follow the system's language (Chinese for zh_*,
// English for anything else) unless the general page's choice says
// otherwise; the choice is read at the start.
TEST(QuillonAppLanguage, FollowsTheSystemOrTheChoice) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs the test desktop";
  struct Case {
    const char* lang;
    int choice;  // -1: none stored; 0 follow the system, 1 Chinese, 2 English
    const char* language;
  } cases[] = {
      {"zh_CN.UTF-8", -1, "Chinese"}, {"zh_TW.UTF-8", 0, "Chinese"}, {"en_US.UTF-8", -1, "English"},
      {"de_DE.UTF-8", -1, "English"}, {"C.UTF-8", -1, "English"},   {"en_US.UTF-8", 1, "Chinese"},
      {"zh_CN.UTF-8", 2, "English"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.choice));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    if (c.choice >= 0) {
      QSettings store(home.filePath("config/Brindle/quillon.conf"), QSettings::IniFormat);
      store.setValue("General/language", c.choice);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) environment.remove(name);
    environment.insert("LANG", c.lang);
    environment.insert("HOME", home.path());
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QUILLON_PATH, QStringList());
    ASSERT_TRUE(program.waitForStarted());
    const QString logs = home.filePath("data/Quillon/log");
    const bool told = WaitForProgramLog(logs, "ui language ", 15000);
    const bool shown = WaitForProgramLog(logs, "watching SIGTERM", 15000);
    program.kill();
    program.waitForFinished(5000);
    ASSERT_TRUE(told && shown) << ReadProgramLogs(logs).toStdString();
    EXPECT_TRUE(ReadProgramLogs(logs).contains(QString("ui language ") + c.language))
        << ReadProgramLogs(logs).toStdString();
  }
}

TEST_F(QuillonAppTest, ToggleAndStopCommandsDriveTheRunningProgramsRecording) {
  program_.start(QUILLON_PATH, QStringList());
  ASSERT_TRUE(program_.waitForStarted());
  ASSERT_TRUE(WaitForLog("watching SIGTERM")) << Logs().toStdString();
  QString errors;

  ASSERT_EQ(Command("--toggle", &errors), 0) << errors.toStdString();
  ASSERT_TRUE(WaitForLog("ffmpeg inits successfully", 20000)) << "--toggle started nothing\n"
                                                               << Logs().toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ASSERT_EQ(Command("--toggle", &errors), 0) << errors.toStdString();
  ASSERT_TRUE(WaitForLog("pause recording")) << "the second --toggle did not pause";
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ASSERT_EQ(Command("--toggle", &errors), 0) << errors.toStdString();
  ASSERT_TRUE(WaitForLog("Resume recording")) << "the third --toggle did not resume";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(Command("--stop", &errors), 0) << errors.toStdString();
  ASSERT_TRUE(WaitForLog("recording finished: ", 20000)) << "--stop did not finish the file";
  EXPECT_EQ(program_.state(), QProcess::Running) << "the program went";

  const QString logs = Logs();
  EXPECT_EQ(logs.count("toggle message received"), 3);
  EXPECT_EQ(logs.count("stop message received"), 1);
  EXPECT_EQ(logs.count("Start to record"), 1) << "a command started a second recording";
  // The recording ran from the muxer's start to the pause, and from the
  // resume until the stop took effect: after the stop was asked for, before
  // the window heard that the file was finished.
  const double started = LogSeconds(logs, "ffmpeg inits successfully");
  const double paused = LogSeconds(logs, "pause recording");
  const double resumed = LogSeconds(logs, "Resume recording");
  const double stopAsked = LogSeconds(logs, "Stop recording");
  const double finished = LogSeconds(logs, "recording finished: ");
  ASSERT_TRUE(started > 0 && paused > started && resumed > paused && stopAsked > resumed && finished >= stopAsked)
      << logs.toStdString();
  const double shortest = (paused - started) + (stopAsked - resumed);
  const double longest = (paused - started) + (finished - resumed);

  const QStringList files = Recordings();
  ASSERT_EQ(files.size(), 1) << logs.toStdString();
  const std::string path = home_.filePath("Videos/" + files[0]).toStdString();
  const MediaSummary media = ProbeMedia(path);
  ASSERT_TRUE(media.opened) << "the file was not finished";
  const auto video = std::find_if(media.streams.begin(), media.streams.end(),
                                  [](const StreamSummary& s) { return s.type == AVMEDIA_TYPE_VIDEO; });
  ASSERT_NE(video, media.streams.end());
  const double duration = media.durationSeconds;  // the length the file declares
  std::vector<int64_t> pts = video->pts;
  std::sort(pts.begin(), pts.end());
  double widestGap = 0;
  for (size_t i = 1; i < pts.size(); ++i) widestGap = std::max(widestGap, video->Seconds(pts[i] - pts[i - 1]));
  printf("file %.3f s, pictures %.3f..%.3f s (ran %.3f .. %.3f s, paused %.3f s), widest frame gap %.3f s, %zu frames\n",
         duration, video->Start(), video->End(), shortest, longest, resumed - paused, widestGap, pts.size());
  // The time the recording ran, give or take its frames: the program
  // records at its default 25 fps, and each stretch of recording ends with
  // a whole frame, the last picture before the pause (the first after the
  // resume takes the next slot) and the last before the stop; the sound is
  // padded to a whole AAC frame after that.
  const double frame = 1.0 / 25;
  const double aacFrame = 1024.0 / 44100;
  EXPECT_GE(duration, shortest - 0.05);
  EXPECT_LE(duration, longest + 2 * frame + aacFrame);
  // The pictures go on to within one frame gap of the end: a busy machine
  // merges frames, and the last one may stand for the time up to the stop.
  EXPECT_NEAR(video->Start(), 0.0, 0.05);
  EXPECT_GE(video->End(), duration - widestGap - 0.05);
  EXPECT_LT(widestGap, 1.0) << "the pause (2 s) left a jump in the timeline";
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
}

// The save folder chosen in the settings dialog, in a run of its own, is
// where the program's next run records: the file lands there and plays,
// and the Videos folder stays empty. The folder's name is Chinese, and the
// program runs once as the tests do (a UTF-8 locale) and once with no
// locale set at all (the C locale, ASCII), as on a fresh machine.
class SaveFolderTest : public QuillonAppTest, public testing::WithParamInterface<bool> {};

TEST_P(SaveFolderTest, ChosenInTheSettingsDialogIsWhereTheNextRunRecords) {
  const QString chosen = home_.filePath("录像 saved");
  ASSERT_TRUE(QDir().mkpath(chosen));
  QProcess dialog;
  QProcessEnvironment environment = program_.processEnvironment();
  environment.insert("QUILLON_CHOSEN_FOLDER", chosen);
  environment.insert("QUILLON_SETTINGS_STORE", home_.filePath("config"));
  dialog.setProcessEnvironment(environment);
  dialog.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  dialog.start(QUILLON_SETTINGS_DIALOG_TEST, {"--gtest_filter=SettingsDialogStep.*"});
  if (!dialog.waitForFinished(60000)) {
    dialog.kill();
    dialog.waitForFinished(5000);
    FAIL() << "the settings dialog's run did not end within 60 s";
  }
  ASSERT_TRUE(dialog.exitStatus() == QProcess::NormalExit && dialog.exitCode() == 0)
      << "the settings dialog's run failed:\n" << dialog.readAllStandardOutput().toStdString();

  if (!GetParam()) {
    QProcessEnvironment bare = program_.processEnvironment();
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) bare.remove(name);
    program_.setProcessEnvironment(bare);
  }
  program_.start(QUILLON_PATH, QStringList());
  ASSERT_TRUE(program_.waitForStarted());
  ASSERT_TRUE(WaitForLog("watching SIGTERM")) << Logs().toStdString();
  QString errors;
  ASSERT_EQ(Command("--toggle", &errors), 0) << errors.toStdString();
  ASSERT_TRUE(WaitForLog("ffmpeg inits successfully", 20000)) << "--toggle started nothing\n"
                                                               << Logs().toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ASSERT_EQ(Command("--stop", &errors), 0) << errors.toStdString();
  ASSERT_TRUE(WaitForLog("recording finished: ", 20000)) << "--stop did not finish the file";

  EXPECT_TRUE(Recordings().isEmpty()) << "recorded into the Videos folder";
  const QStringList files = QDir(chosen).entryList({"*.mp4"}, QDir::Files);
  ASSERT_EQ(files.size(), 1) << Logs().toStdString();
  const std::string path = QDir(chosen).filePath(files[0]).toStdString();
  const MediaSummary media = ProbeMedia(path);
  ASSERT_TRUE(media.opened) << "the file was not finished";
  EXPECT_NEAR(media.durationSeconds, 2.0, 0.8);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
}

INSTANTIATE_TEST_SUITE_P(Locales, SaveFolderTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Utf8Locale" : "NoLocaleSet");
                         });

}  // namespace
