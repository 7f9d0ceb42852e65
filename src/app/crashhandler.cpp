#include "app/crashhandler.h"

#include <glog/logging.h>

#include <QDir>
#include <QFile>
#include <QFileInfoList>
#include <QStringList>
#include <cstring>
#include <iostream>

#include "core/appsettings.h"

namespace {

// Log and dump files whose names match this are pruned; stack files are not.
const char kLogFilePattern[] = "quillon*";
// How many of the newest matching files survive a prune.
constexpr int kLogFilesKept = 2;

// Set only by test programs, before anything reads it.
std::string g_logFolderForTesting;

}  // namespace

std::string LogFolder() {
  return g_logFolderForTesting.empty() ? AppSettings::GetLogDir() : g_logFolderForTesting;
}

void SetLogFolderForTesting(const std::string& folder) { g_logFolderForTesting = folder; }

StackFrameInfo::StackFrameInfo() {
  std::strcpy(module, "N/A");
  std::strcpy(function, "N/A");
  std::strcpy(file, "N/A");
  std::strcpy(line, "N/A");
}

bool InstallCrashHandler() {
  InstallCrashFilter();

  // The test programs and tools may have initialised glog already.
  if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("quillon");
  const std::string baseName = LogFolder() + "quillon";
  google::SetLogDestination(google::GLOG_INFO, baseName.c_str());
  // The INFO file receives every severity, so all log lines stay in the log
  // folder; no separate WARNING or ERROR files elsewhere.
  google::SetLogDestination(google::GLOG_WARNING, "");
  google::SetLogDestination(google::GLOG_ERROR, "");
  google::SetLogDestination(google::GLOG_FATAL, "");
  // No "<program>.INFO" symlink: the log folder holds only the log files
  // themselves, so the newest files kept by PruneOldLogs() are real logs.
  google::SetLogSymlink(google::GLOG_INFO, "");
  google::SetStderrLogging(google::GLOG_ERROR);
  FLAGS_logbufsecs = 0;
  FLAGS_max_log_size = 4;
  FLAGS_stop_logging_if_full_disk = true;

  PruneOldLogs();
  return true;
}

void PruneOldLogs() {
  const QString logDir = QString::fromStdString(LogFolder());
  QDir dir(logDir);
  if (!dir.exists()) {
    std::cerr << "log dir doesn't exists:" << logDir.toStdString() << std::endl;
    return;
  }
  const QFileInfoList entries =
      dir.entryInfoList(QStringList{QString::fromLatin1(kLogFilePattern)},
                        QDir::Dirs | QDir::Files | QDir::Drives, QDir::Time | QDir::Reversed);
  // Oldest first: everything but the last few goes.
  for (int i = 0; i + kLogFilesKept < entries.size(); ++i) {
    QFile::remove(entries.at(i).absoluteFilePath());
  }
}
