// Crash files and log set-up, seen from outside: the crashprobe helper
// installs the handler in a fresh process and then crashes or logs.

#include "app/crashhandler.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The probe runs in a time zone 5:30 east of UTC, so that the stack file's
// time shows whether the handler applies the local offset.
const char kProbeTimeZone[] = "TZ=QLN-05:30";
constexpr qint64 kProbeUtcOffsetSeconds = 5 * 3600 + 30 * 60;

struct ProbeRun {
  pid_t pid = -1;
  bool signaled = false;
  int signal = 0;
  int exitCode = -1;
};

// Runs crashprobe with args, its standard error into stderrPath, without a
// core file.
ProbeRun RunProbe(const std::vector<std::string>& args, const std::string& stderrPath) {
  std::vector<std::string> words = {QUILLON_CRASHPROBE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TZ=", 3) != 0) envp.push_back(*entry);
  }
  envp.push_back(const_cast<char*>(kProbeTimeZone));
  envp.push_back(nullptr);

  ProbeRun run;
  run.pid = fork();
  if (run.pid == 0) {
    struct rlimit noCore {};
    setrlimit(RLIMIT_CORE, &noCore);
    const int fd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (run.pid < 0 || waitpid(run.pid, &status, 0) != run.pid) return run;
  run.signaled = WIFSIGNALED(status);
  run.signal = run.signaled ? WTERMSIG(status) : 0;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

QString LogDirOf(const QTemporaryDir& data) { return data.path() + "/Quillon/log/"; }

QStringList ReadLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

QString ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString Hex8(long value) { return QString::asprintf("%08X", static_cast<unsigned>(value)); }

// Probe time now, as the probe's local clock shows it, whole seconds.
QDateTime ProbeLocalNow() {
  const qint64 seconds = QDateTime::currentSecsSinceEpoch() + kProbeUtcOffsetSeconds;
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

struct CrashCase {
  const char* mode;
  int signal;
  const char* address;      // exact text after "Address: "; null: any %08X value
  QString flags;            // exact text after "Flags: "; empty: any %08X value
  const char* function;     // must name a frame of crashprobe
  bool crashingFrameFirst;  // the fault lies in that function itself
  bool reachesMain;         // the trace goes down to main()
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

class CrashFileTest : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashFileTest, WritesStackFileThenEndsWithTheSignal) {
  const CrashCase& c = GetParam();
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  const QDateTime before = ProbeLocalNow();
  const ProbeRun run = RunProbe({data.path().toStdString(), c.mode}, (data.path() + "/stderr.txt").toStdString());
  const QDateTime after = ProbeLocalNow().addSecs(1);
  ASSERT_TRUE(run.signaled) << "exit code " << run.exitCode;
  EXPECT_EQ(c.signal, run.signal);

  const QStringList stacks = QDir(LogDirOf(data)).entryList({"*.stack"}, QDir::Files);
  ASSERT_EQ(1, stacks.size());
  const QRegularExpression name(R"(^ferrow-(\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2})-(\d+)\.stack$)");
  const QRegularExpressionMatch match = name.match(stacks[0]);
  ASSERT_TRUE(match.hasMatch()) << stacks[0].toStdString();
  EXPECT_EQ(run.pid, match.captured(2).toInt());
  QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyy-MM-dd-hh-mm-ss");
  stamp.setTimeSpec(Qt::UTC);
  EXPECT_LE(before, stamp) << stacks[0].toStdString();
  EXPECT_LE(stamp, after) << stacks[0].toStdString();

  const QStringList lines = ReadLines(LogDirOf(data) + stacks[0]);
  ASSERT_GE(lines.size(), 5) << ReadText(LogDirOf(data) + stacks[0]).toStdString();
  EXPECT_EQ("ErrorCode: " + Hex8(c.signal), lines[0]);
  if (c.address != nullptr) {
    EXPECT_EQ(QString("Address: ") + c.address, lines[1]);
  } else {
    EXPECT_TRUE(QRegularExpression("^Address: [0-9A-F]{8}$").match(lines[1]).hasMatch()) << lines[1].toStdString();
  }
  if (!c.flags.isEmpty()) {
    EXPECT_EQ("Flags: " + c.flags, lines[2]);
  } else {
    EXPECT_TRUE(QRegularExpression("^Flags: [0-9A-F]{8}$").match(lines[2]).hasMatch()) << lines[2].toStdString();
  }

  const QRegularExpression frameLine(R"(^(.+)\(\) : \[(.+)\] \(File: N/A @Line N/A\)$)");
  int probeFrames = 0;
  for (int i = 3; i < lines.size(); ++i) {
    const QRegularExpressionMatch frame = frameLine.match(lines[i]);
    ASSERT_TRUE(frame.hasMatch()) << lines[i].toStdString();
    EXPECT_FALSE(lines[i].contains("CollectStackTrace")) << "handler frames must be left out";
    if (frame.captured(1).contains(c.function) && frame.captured(2) == "crashprobe") ++probeFrames;
  }
  EXPECT_GE(probeFrames, 1) << ReadText(LogDirOf(data) + stacks[0]).toStdString();
  if (c.crashingFrameFirst) {
    EXPECT_TRUE(lines[3].contains(c.function)) << lines[3].toStdString();
  }
  const int mainFrames = lines.filter(QRegularExpression(R"(^main\(\) : \[crashprobe\])")).size();
  EXPECT_EQ(c.reachesMain ? 1 : 0, mainFrames) << ReadText(LogDirOf(data) + stacks[0]).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CrashFileTest,
    testing::Values(CrashCase{"segv", SIGSEGV, "00000000", Hex8(SEGV_MAPERR), "CrashProbeNullWrite", true, true},
                    CrashCase{"fpe", SIGFPE, nullptr, Hex8(FPE_INTDIV), "CrashProbeDivide", true, true},
                    CrashCase{"abort", SIGABRT, "N/A", Hex8(SI_TKILL), "CrashProbeAbort", false, true},
                    // Only the 64 innermost frames are written: main lies deeper.
                    CrashCase{"overflow", SIGSEGV, nullptr, QString(), "CrashProbeRecurse", true, false},
                    // A thread of its own has no alternate stack and no main().
                    CrashCase{"thread", SIGSEGV, "00000000", Hex8(SEGV_MAPERR), "CrashProbeNullWrite", true, false}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.mode); });

TEST(LogSetUpTest, LogFileInLogFolderGetsEveryLineAndStandardErrorOnlyErrors) {
  QTemporaryDir data;
  const QString stderrPath = data.path() + "/stderr.txt";
  const ProbeRun run =
      RunProbe({data.path().toStdString(), "log", "info-line-7c1e", "error-line-52ab"}, stderrPath.toStdString());
  ASSERT_FALSE(run.signaled);
  ASSERT_EQ(0, run.exitCode);

  // Exactly one entry: the log file itself, no symlink beside it.
  const QStringList entries = QDir(LogDirOf(data)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  ASSERT_EQ(1, entries.size()) << entries.join(' ').toStdString();
  const QRegularExpression name(R"(^quillon\d{8}-\d{6}\.(\d+)$)");
  const QRegularExpressionMatch match = name.match(entries[0]);
  ASSERT_TRUE(match.hasMatch()) << entries[0].toStdString();
  EXPECT_EQ(run.pid, match.captured(1).toInt());

  const QString log = ReadText(LogDirOf(data) + entries[0]);
  EXPECT_TRUE(log.contains(QRegularExpression(R"(\nI\d{8} [\d:.]+ +\d+ crashprobe\.cpp:\d+\] info-line-7c1e)")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QRegularExpression(R"(\nE\d{8} [\d:.]+ +\d+ crashprobe\.cpp:\d+\] error-line-52ab)")))
      << log.toStdString();
  const QString errors = ReadText(stderrPath);
  EXPECT_TRUE(errors.contains("error-line-52ab")) << errors.toStdString();
  EXPECT_FALSE(errors.contains("info-line-7c1e")) << errors.toStdString();
}

struct PruneCase {
  int oldLogs;
  std::vector<int> survivors;  // indices of old logs left, 0 = oldest
};

void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.oldLogs << " old logs"; }

class PruneTest : public testing::TestWithParam<PruneCase> {};

void CreateFileWithAge(const QString& path, qint64 ageSeconds) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("old\n");
  file.close();
  const time_t when = static_cast<time_t>(QDateTime::currentSecsSinceEpoch() - ageSeconds);
  const struct utimbuf times {when, when};
  ASSERT_EQ(0, utime(path.toLocal8Bit().constData(), &times));
}

TEST_P(PruneTest, StartUpKeepsTheTwoNewestLogsAndEveryStackFile) {
  const PruneCase& c = GetParam();
  QTemporaryDir data;
  ASSERT_TRUE(QDir().mkpath(LogDirOf(data)));
  // Names sort the other way round from their ages: pruning goes by time.
  QStringList oldLogs;
  for (int i = 0; i < c.oldLogs; ++i) {
    oldLogs << QString("quillon2024010%1-120000.%2").arg(9 - i).arg(100 + i);
    CreateFileWithAge(LogDirOf(data) + oldLogs.last(), 3600 * (10 - i));
  }
  const QStringList keep = {"ferrow-2023-01-01-00-00-00-7.stack", "ferrow-2023-01-02-00-00-00-8.stack", "other.txt"};
  for (const QString& file : keep) CreateFileWithAge(LogDirOf(data) + file, 3600 * 48);

  const ProbeRun run = RunProbe({data.path().toStdString(), "log", "after-prune", "error-after-prune"},
                                (data.path() + "/stderr.txt").toStdString());
  ASSERT_EQ(0, run.exitCode);

  QStringList expected;
  for (int index : c.survivors) expected << oldLogs[index];
  QStringList left = QDir(LogDirOf(data)).entryList({"quillon*"}, QDir::Files, QDir::Name);
  const QString newLog = QString("quillon.*\\.%1$").arg(run.pid);
  const QStringList fresh = left.filter(QRegularExpression(newLog));
  ASSERT_EQ(1, fresh.size()) << left.join(' ').toStdString();
  EXPECT_TRUE(ReadText(LogDirOf(data) + fresh[0]).contains("after-prune"));
  left.removeAll(fresh[0]);
  expected.sort();
  EXPECT_EQ(expected, left);
  for (const QString& file : keep) EXPECT_TRUE(QFile::exists(LogDirOf(data) + file)) << file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(OldLogs, PruneTest,
                         testing::Values(PruneCase{5, {3, 4}}, PruneCase{3, {1, 2}}, PruneCase{2, {0, 1}},
                                         PruneCase{0, {}}));

TEST(PruneOldLogsTest, MissingFolderIsReportedOnStandardError) {
  QTemporaryDir data;
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", (data.path() + "/absent").toUtf8());
  testing::internal::CaptureStderr();
  PruneOldLogs();
  const std::string errors = testing::internal::GetCapturedStderr();
  qputenv("XDG_DATA_HOME", saved);
  EXPECT_NE(std::string::npos,
            errors.find("log dir doesn't exists:" + (data.path() + "/absent/Quillon/log/").toStdString()))
      << errors;
  EXPECT_FALSE(QDir(data.path() + "/absent").exists());
}

TEST(StackFrameTest, DescribeNamesModuleAndExportedSymbol) {
  void* const getpidAddress = dlsym(RTLD_DEFAULT, "getpid");
  ASSERT_NE(nullptr, getpidAddress);
  StackFrameInfo frame;
  DescribeStackFrame(static_cast<char*>(getpidAddress) + 1, &frame);
  EXPECT_STREQ("libc.so.6", frame.module);
  EXPECT_EQ(getpidAddress, dlsym(RTLD_DEFAULT, frame.function)) << frame.function;
  EXPECT_STREQ("N/A", frame.file);
  EXPECT_STREQ("N/A", frame.line);

  StackFrameInfo unknown;
  DescribeStackFrame(reinterpret_cast<const void*>(16), &unknown);
  for (const char* field : {unknown.module, unknown.function, unknown.file, unknown.line}) EXPECT_STREQ("N/A", field);
}

TEST(StackFrameTest, CollectStartsAtTheCaller) {
  void* addresses[8];
  const int count = CollectStackTrace(nullptr, addresses, 8);
  ASSERT_EQ(8, count);  // gtest's own frames lie below this one
  StackFrameInfo frame;
  DescribeStackFrame(addresses[0], &frame);
  EXPECT_STREQ("test_crashhandler", frame.module);
}

}  // namespace
