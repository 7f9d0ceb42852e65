// The Windows crash files and log set-up, seen from outside: crashprobe_win
// installs the handler in a fresh process and then crashes or logs. A
// crash ends in the apology box, which the test finds, reads and closes
// like a user would, so the program runs exactly as it ships.

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: dbghelp.h needs its types.
#include <dbghelp.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/crashhandler.h"
#include "app/crashstackwalk_win.h"

namespace {

const wchar_t kApology[] = L"Quillon碰到错误，给您带来的不便，我们深表歉意！";

// Generous: the machine is shared, and under Wine the minidump alone takes
// about 40 s (Wine's DbgHelp reads every module's debug information).
constexpr int kBoxTimeoutMs = 300 * 1000;
constexpr DWORD kExitTimeoutMs = 60 * 1000;

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring ProbePath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"crashprobe_win.exe";
}

QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

// A running crashprobe_win; ended when the test is done with it.
class Probe {
 public:
  explicit Probe(const QStringList& args) {
    std::wstring commandLine = L"\"" + ProbePath() + L"\"";
    for (const QString& arg : args) {
      // A backslash right before the closing quote would escape it.
      std::wstring word = arg.toStdWString();
      if (!word.empty() && word.back() == L'\\') word += L'\\';
      commandLine += L" \"" + word + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process_) != FALSE;
  }
  ~Probe() {
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  bool Started() const { return started_; }
  DWORD Id() const { return process_.dwProcessId; }
  bool Ended(DWORD timeoutMs) const { return WaitForSingleObject(process_.hProcess, timeoutMs) == WAIT_OBJECT_0; }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

// Texts of a window's children.
BOOL CALLBACK CollectText(HWND child, LPARAM param) {
  wchar_t text[512] = {};
  GetWindowTextW(child, text, 512);
  reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(text);
  return TRUE;
}

struct BoxSearch {
  HWND box = nullptr;
};

BOOL CALLBACK FindApologyBox(HWND window, LPARAM param) {
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (!IsWindowVisible(window) || std::wcscmp(className, L"#32770") != 0) return TRUE;
  std::vector<std::wstring> texts;
  EnumChildWindows(window, CollectText, reinterpret_cast<LPARAM>(&texts));
  for (const std::wstring& text : texts) {
    if (text == kApology) {
      reinterpret_cast<BoxSearch*>(param)->box = window;
      return FALSE;
    }
  }
  return TRUE;
}

// The apology box, once it shows; null if the probe ends first or the
// deadline passes.
HWND WaitForApologyBox(const Probe& probe) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < kBoxTimeoutMs) {
    BoxSearch search;
    EnumWindows(FindApologyBox, reinterpret_cast<LPARAM>(&search));
    if (search.box != nullptr) return search.box;
    if (probe.Ended(0)) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString Hex8(quint64 value) { return QString::asprintf("%08X", static_cast<unsigned>(value & 0xFFFFFFFFu)); }
QString Hex16(quint64 value) { return QString::asprintf("%016llX", static_cast<unsigned long long>(value)); }

// The exception stream of a minidump: code and address of the exception.
struct DumpException {
  bool found = false;
  DWORD code = 0;
  quint64 address = 0;
};

DumpException ReadDumpException(const QByteArray& dump) {
  DumpException result;
  if (dump.size() < static_cast<int>(sizeof(MINIDUMP_HEADER))) return result;
  MINIDUMP_HEADER header;
  std::memcpy(&header, dump.constData(), sizeof header);
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    const qint64 at = header.StreamDirectoryRva + static_cast<qint64>(i) * sizeof(MINIDUMP_DIRECTORY);
    if (at + static_cast<qint64>(sizeof(MINIDUMP_DIRECTORY)) > dump.size()) break;
    MINIDUMP_DIRECTORY entry;
    std::memcpy(&entry, dump.constData() + at, sizeof entry);
    if (entry.StreamType != ExceptionStream) continue;
    if (entry.Location.Rva + sizeof(MINIDUMP_EXCEPTION_STREAM) > static_cast<quint64>(dump.size())) break;
    MINIDUMP_EXCEPTION_STREAM stream;
    std::memcpy(&stream, dump.constData() + entry.Location.Rva, sizeof stream);
    result.found = true;
    result.code = stream.ExceptionRecord.ExceptionCode;
    result.address = stream.ExceptionRecord.ExceptionAddress;
  }
  return result;
}

struct CrashCase {
  const char* mode;
  const char* errorCode;    // "ErrorCode: " line
  const char* function;     // must name a frame of crashprobe_win
  bool crashingFrameFirst;  // the fault lies in that function itself
  bool reachesMain;         // the trace goes down to main()
  bool needsWindows;        // Wine cannot run it
  bool aboveFourGiB = false;  // the fault's address needs more than 32 bits
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

class CrashFileTest : public testing::TestWithParam<CrashCase> {};

// The log folder lies below a user name in Chinese, as it does for such a
// user: every crash file path must survive that.
TEST_P(CrashFileTest, WritesDumpAndStackFileThenShowsTheApology) {
  const CrashCase& c = GetParam();
  if (c.needsWindows && UnderWine()) {
    GTEST_SKIP() << "Wine does not deliver a stack overflow of the main thread to the unhandled-exception "
                    "filter (it hangs while raising it with no stack left)";
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString logDir = home.path() + QString::fromUtf8("/用户张三/AppData/Quillon/log/");
  const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
  Probe probe({Native(logDir), c.mode});
  ASSERT_TRUE(probe.Started()) << GetLastError();

  const HWND box = WaitForApologyBox(probe);
  ASSERT_NE(nullptr, box) << (probe.Ended(0) ? "the probe ended without the box, exit code " : "no box in time, ")
                          << probe.ExitCode();
  const QDateTime after = QDateTime::currentDateTime().addMSecs(1000);
  // The files are complete before the box shows.
  const QStringList stacks = QDir(logDir).entryList({"*.stack"}, QDir::Files);
  const QStringList dumps = QDir(logDir).entryList({"*.dmp"}, QDir::Files);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(probe.Ended(kExitTimeoutMs)) << "the probe still runs after the box was closed";
  EXPECT_NE(0u, probe.ExitCode());

  ASSERT_EQ(1, stacks.size()) << stacks.join(' ').toStdString();
  ASSERT_EQ(1, dumps.size()) << dumps.join(' ').toStdString();
  const QRegularExpression stackName(R"(^ferrow-(\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2})-(\d+)\.stack$)");
  const QRegularExpression dumpName(R"(^quillon-(\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2})-(\d+)\.dmp$)");
  const QRegularExpressionMatch stackMatch = stackName.match(stacks[0]);
  const QRegularExpressionMatch dumpMatch = dumpName.match(dumps[0]);
  ASSERT_TRUE(stackMatch.hasMatch()) << stacks[0].toStdString();
  ASSERT_TRUE(dumpMatch.hasMatch()) << dumps[0].toStdString();
  EXPECT_EQ(probe.Id(), stackMatch.captured(2).toULong());
  EXPECT_EQ(probe.Id(), dumpMatch.captured(2).toULong());
  EXPECT_EQ(stackMatch.captured(1), dumpMatch.captured(1));
  const QDateTime stamp = QDateTime::fromString(stackMatch.captured(1), "yyyy-MM-dd-hh-mm-ss");
  EXPECT_LE(before, stamp) << stacks[0].toStdString();
  EXPECT_LE(stamp, after) << stacks[0].toStdString();

  const QByteArray text = ReadAll(logDir + stacks[0]);
  ASSERT_TRUE(text.endsWith("\r\n")) << text.toStdString();
  const QStringList lines = QString::fromUtf8(text.left(text.size() - 2)).split("\r\n");
  ASSERT_GE(lines.size(), 5) << text.toStdString();
  EXPECT_EQ(std::string("ErrorCode: ") + c.errorCode, lines[0].toStdString());
  EXPECT_TRUE(QRegularExpression("^Address: [0-9A-F]{16}$").match(lines[1]).hasMatch()) << lines[1].toStdString();
  EXPECT_EQ("Flags: 00000000", lines[2]);

  // Either DbgHelp found the file and line (Wine reads the DWARF
  // information) or both stay N/A (Windows without a PDB).
  const QRegularExpression frameLine(R"(^(.+)\(\) : \[(.+)\] \(File: (N/A @Line N/A|.+ @Line \d+)\)$)");
  int probeFrames = 0;
  for (int i = 3; i < lines.size(); ++i) {
    const QRegularExpressionMatch frame = frameLine.match(lines[i]);
    ASSERT_TRUE(frame.hasMatch()) << lines[i].toStdString();
    EXPECT_FALSE(lines[i].contains("CrashFilter")) << "the handler's own frames must be left out";
    if (frame.captured(1) == c.function && frame.captured(2) == "crashprobe_win") ++probeFrames;
  }
  EXPECT_GE(probeFrames, 1) << text.toStdString();
  EXPECT_LE(lines.size() - 3, 64);
  if (c.crashingFrameFirst) {
    EXPECT_TRUE(lines[3].startsWith(QString(c.function) + "() : [crashprobe_win]")) << text.toStdString();
  }
  const int mainFrames = lines.filter(QRegularExpression(R"(^main\(\) : \[crashprobe_win\])")).size();
  EXPECT_EQ(c.reachesMain ? 1 : 0, mainFrames) << text.toStdString();

  const QByteArray dump = ReadAll(logDir + dumps[0]);
  ASSERT_TRUE(dump.startsWith("MDMP")) << dump.left(16).toHex().toStdString();
  const DumpException exception = ReadDumpException(dump);
  ASSERT_TRUE(exception.found) << "the minidump has no exception stream";
  EXPECT_EQ(std::string(c.errorCode), Hex8(exception.code).toStdString());
  // The address whole, as the minidump has it.
  EXPECT_EQ(("Address: " + Hex16(exception.address)).toStdString(), lines[1].toStdString());
  if (c.aboveFourGiB) EXPECT_GT(exception.address, 0xFFFFFFFFull);
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, CrashFileTest,
    // The probe's code lies above 4 GiB (its image base): the faults in its
    // own functions have addresses that need all 64 bits.
    testing::Values(CrashCase{"access", "C0000005", "CrashProbeNullWrite", true, true, false, true},
                    CrashCase{"divide", "C0000094", "CrashProbeDivide", true, true, false, true},
                    // Two threads of their own fault at once: one set of files.
                    CrashCase{"twothreads", "C0000005", "CrashProbeNullWrite", true, false, false},
                    // abort() raises an exception from its SIGABRT handler.
                    CrashCase{"abort", "40000015", "CrashProbeAbort", false, true, false},
                    // A C++ exception nobody catches ends in std::terminate, which aborts.
                    CrashCase{"throw", "40000015", "CrashProbeThrow", false, true, false},
                    // Only the 64 innermost frames are written: main lies deeper.
                    CrashCase{"overflow", "C00000FD", "CrashProbeRecurse", true, false, true}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.mode); });

TEST(LogSetUpWinTest, LogFileGoesIntoTheLogFolder) {
  QTemporaryDir home;
  const QString logDir = home.path() + "/log/";
  Probe probe({Native(logDir), "log", "info-line-7c1e", "error-line-52ab"});
  ASSERT_TRUE(probe.Started());
  ASSERT_TRUE(probe.Ended(kExitTimeoutMs)) << "the probe did not end";
  ASSERT_EQ(0u, probe.ExitCode());

  const QStringList entries = QDir(logDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  ASSERT_EQ(1, entries.size()) << entries.join(' ').toStdString();
  const QRegularExpressionMatch name = QRegularExpression(R"(^quillon\d{8}-\d{6}\.(\d+)$)").match(entries[0]);
  ASSERT_TRUE(name.hasMatch()) << entries[0].toStdString();
  EXPECT_EQ(probe.Id(), name.captured(1).toULong());
  const QString log = QString::fromUtf8(ReadAll(logDir + entries[0]));
  EXPECT_TRUE(log.contains(QRegularExpression(R"(I\d{8} [\d:.]+ +\d+ crashprobe_win\.cpp:\d+\] info-line-7c1e)")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QRegularExpression(R"(E\d{8} [\d:.]+ +\d+ crashprobe_win\.cpp:\d+\] error-line-52ab)")))
      << log.toStdString();
}

volatile int g_mapProbeSink = 0;

__attribute__((noinline)) void MapNamedFunction() { g_mapProbeSink = g_mapProbeSink + 1; }

// The symbol map alone, as on Windows where DbgHelp knows nothing of a
// mingw program: this test program's map names its own function, and an
// address outside the program is left alone.
TEST(SymbolMapTest, NamesTheProgramsOwnFunctionsOnly) {
  PrepareStackWalk();
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(nullptr, kernel);
  const uint64_t addresses[] = {
      reinterpret_cast<uint64_t>(&MapNamedFunction),
      reinterpret_cast<uint64_t>(&MapNamedFunction) + 2,  // inside it
      reinterpret_cast<uint64_t>(GetProcAddress(kernel, "Sleep")),
  };
  StackFrameInfo frames[3];
  NameFramesFromSymbolMap(addresses, frames, 3);
  EXPECT_STREQ("(anonymous namespace)::MapNamedFunction", frames[0].function);
  EXPECT_STREQ("(anonymous namespace)::MapNamedFunction", frames[1].function);
  EXPECT_STREQ("N/A", frames[2].function);
  for (const StackFrameInfo& frame : frames) {
    EXPECT_STREQ("N/A", frame.module);
    EXPECT_STREQ("N/A", frame.file);
  }
}

struct PruneCase {
  int oldFiles;
  std::vector<int> survivors;  // indices of old files left, 0 = oldest
};

void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.oldFiles << " old files"; }

class PruneWinTest : public testing::TestWithParam<PruneCase> {
 protected:
  void TearDown() override { SetLogFolderForTesting(""); }
};

void CreateFileWithAge(const QString& path, qint64 ageSeconds) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("old\n");
  ASSERT_TRUE(file.flush());
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
}

TEST_P(PruneWinTest, KeepsTheTwoNewestLogsOrDumpsAndEveryStackFile) {
  const PruneCase& c = GetParam();
  QTemporaryDir home;
  const QString logDir = home.path() + "/log/";
  ASSERT_TRUE(QDir().mkpath(logDir));
  // Logs and dumps alike; names sort the other way round from their ages.
  QStringList oldFiles;
  for (int i = 0; i < c.oldFiles; ++i) {
    oldFiles << (i % 2 == 0 ? QString("quillon2024010%1-120000.%2").arg(9 - i).arg(100 + i)
                            : QString("quillon-2024-01-0%1-12-00-00-%2.dmp").arg(9 - i).arg(100 + i));
    CreateFileWithAge(logDir + oldFiles.last(), 3600 * (10 - i));
  }
  const QStringList keep = {"ferrow-2023-01-01-00-00-00-7.stack", "ferrow-2023-01-02-00-00-00-8.stack", "other.txt"};
  for (const QString& file : keep) CreateFileWithAge(logDir + file, 3600 * 48);

  SetLogFolderForTesting(Native(logDir).toStdString());
  PruneOldLogs();

  QStringList expected;
  for (int index : c.survivors) expected << oldFiles[index];
  expected.sort();
  EXPECT_EQ(expected, QDir(logDir).entryList({"quillon*"}, QDir::Files, QDir::Name));
  for (const QString& file : keep) EXPECT_TRUE(QFile::exists(logDir + file)) << file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(OldFiles, PruneWinTest,
                         testing::Values(PruneCase{5, {3, 4}}, PruneCase{3, {1, 2}}, PruneCase{2, {0, 1}},
                                         PruneCase{0, {}}));

TEST(PruneOldLogsWinTest, MissingFolderIsReportedOnStandardError) {
  QTemporaryDir home;
  const std::string missing = Native(home.path() + "/absent/log/").toStdString();
  SetLogFolderForTesting(missing);
  testing::internal::CaptureStderr();
  PruneOldLogs();
  const std::string errors = testing::internal::GetCapturedStderr();
  SetLogFolderForTesting("");
  EXPECT_NE(std::string::npos, errors.find("log dir doesn't exists:" + missing)) << errors;
  EXPECT_FALSE(QDir(home.path() + "/absent").exists());
}

}  // namespace
