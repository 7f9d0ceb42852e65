#pragma once

// The log files the program writes into its data folder, read by tests that
// run the program itself.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <chrono>
#include <thread>

// Everything logged so far into the log folder (data folder + "Quillon/log").
inline QString ReadProgramLogs(const QString& logFolder) {
  QString all;
  QDirIterator files(logFolder, {"quillon*"}, QDir::Files);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.open(QIODevice::ReadOnly)) all += QString::fromUtf8(file.readAll());
  }
  return all;
}

inline bool WaitForProgramLog(const QString& logFolder, const QString& text, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadProgramLogs(logFolder).contains(text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}
