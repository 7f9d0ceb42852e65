// The Windows package (scripts/windows/package.sh) under Wine: the installer
// runs silently, puts the program under Program Files with a Start-menu
// entry, the installed program starts and shows its window, and the
// uninstaller takes away everything it installed.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

namespace {

QString SetupProgram() { return qEnvironmentVariable("QUILLON_WINDOWS_SETUP"); }

QString Drive() { return qEnvironmentVariable("WINEPREFIX") + "/drive_c"; }

QString InstallDir() { return Drive() + "/Program Files/Quillon"; }

QString StartMenuDir() { return Drive() + "/ProgramData/Microsoft/Windows/Start Menu/Programs/Quillon"; }

// Runs a program to its end, at most timeoutMs; its exit code, -1 on a
// crash or timeout.
int RunToEnd(const QString& program, const QStringList& args, int timeoutMs, QString* output = nullptr) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  if (output != nullptr) *output = process.readAllStandardOutput() + process.readAllStandardError();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QSet<QString> FilesUnder(const QString& folder) {
  QSet<QString> files;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files.insert(QDir(folder).relativeFilePath(it.next()));
  return files;
}

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST(WindowsPackageTest, InstallRunAndUninstallLeaveNothingBehind) {
  if (SetupProgram().isEmpty()) GTEST_SKIP() << "QUILLON_WINDOWS_SETUP is not set (scripts/run-windows-tests.sh)";
  ASSERT_TRUE(QFileInfo(SetupProgram()).isFile()) << SetupProgram().toStdString();
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("WINEPREFIX"));
  ASSERT_FALSE(QFileInfo::exists(InstallDir())) << "installed already: " << InstallDir().toStdString();

  ASSERT_EQ(RunToEnd("wine", {SetupProgram(), "/S"}, 180000), 0) << "the silent installer failed or hung";
  const QSet<QString> installed = FilesUnder(InstallDir());
  for (const char* file : {"quillon.exe", "quillon.sym", "quillon-record.exe", "uninstall.exe", "Qt5Widgets.dll",
                           "platforms/qwindows.dll", "avcodec-59.dll", "libopenh264.dll"}) {
    EXPECT_TRUE(installed.contains(file)) << file;
  }
  EXPECT_TRUE(QFileInfo::exists(StartMenuDir() + "/Quillon.lnk"));
  QString registry;
  EXPECT_EQ(RunToEnd("wine", {"reg", "query", R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillon)"},
                60000, &registry),
            0);
  EXPECT_TRUE(registry.contains("QuietUninstallString")) << registry.toStdString();

  // The Media SDK dispatcher is inside the FFmpeg DLLs: no DLL of its own.
  for (const QString& file : installed) EXPECT_FALSE(file.contains("mfx", Qt::CaseInsensitive)) << file.toStdString();

  // The installed recorder runs on the installed FFmpeg, whose avcodec has
  // the Quick Sync and Media Foundation encoders: both probes run (and find
  // no hardware under Wine) rather than missing the codec.
  QTemporaryDir recordings;
  QString recorderLog;
  EXPECT_EQ(RunToEnd("wine",
                     {InstallDir() + "/quillon-record.exe", "--output", "Z:" + recordings.filePath("p.mp4").replace('/', '\\'), "--duration",
                      "1", "--audio", "none", "--region", "0,0,320,240", "--verbose"},
                     90000, &recorderLog),
            0)
      << recorderLog.toStdString();
  EXPECT_TRUE(recorderLog.contains("no hardware H.264 encoder through Media Foundation")) << recorderLog.toStdString();
  EXPECT_FALSE(recorderLog.contains("can't find h264 mf")) << recorderLog.toStdString();
  EXPECT_TRUE(recorderLog.contains("Error initializing an internal MFX session")) << recorderLog.toStdString();
  EXPECT_FALSE(recorderLog.contains("can't find h264 qsv")) << recorderLog.toStdString();
  EXPECT_TRUE(QFileInfo(recordings.filePath("p.mp4")).size() > 0);

  // The installed program starts and shows its window.
  QProcess program;
  program.start("wine", {InstallDir() + "/quillon.exe"});
  ASSERT_TRUE(program.waitForStarted(10000));
  const bool shown = WaitUntil(
      [] { return RunToEnd("xdotool", {"search", "--onlyvisible", "--name", "Quillon"}, 10000) == 0; }, 60000);
  RunToEnd("wineserver", {"-k"}, 30000);
  program.waitForFinished(10000);
  EXPECT_TRUE(shown) << "no window of the installed program within 60 s";

  // The uninstaller copies itself away and returns at once; what it
  // removes is gone shortly after.
  EXPECT_EQ(RunToEnd("wine", {InstallDir() + "/uninstall.exe", "/S"}, 120000), 0);
  EXPECT_TRUE(WaitUntil([] { return !QFileInfo::exists(InstallDir()); }, 60000))
      << "left behind: " << QStringList(FilesUnder(InstallDir()).values()).join(", ").toStdString();
  // The start menu entries and the registry key go after the program's
  // folder.
  EXPECT_TRUE(WaitUntil([] { return !QFileInfo::exists(StartMenuDir()); }, 60000)) << "start menu entries left";
  EXPECT_TRUE(WaitUntil(
      [] {
        return RunToEnd("wine", {"reg", "query", R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillon)"},
                        60000) != 0;
      },
      60000))
      << "the uninstall entry is still registered";
}

}  // namespace
