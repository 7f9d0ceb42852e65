#pragma once

// Waiting for a recorder's output file from outside the recorder.

#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <chrono>
#include <thread>

// Waits until the file exists and is larger than `bytes` (-1: exists at
// all); false after timeoutMs. A recorder creates its file right before the
// recording starts, so the file's appearance marks the start.
inline bool WaitForFile(const QString& path, qint64 bytes, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  for (QFileInfo file(path); !file.exists() || file.size() <= bytes; file.refresh()) {
    if (timer.elapsed() > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
