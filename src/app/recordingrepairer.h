#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>

// Finishes the recordings of a folder that a crash, a kill or a power cut
// left unfinished (RepairInterruptedRecording: the lengths into the
// header, a cut-off last fragment trimmed, the fragment index at the end),
// so that they look like a recording that was stopped. A file that a
// recorder still writes, and any file that is not an unfinished recording
// of ours, is left as it is.
//
// Threads: FinishIn, the destructor and the signals on the thread that made
// it (the GUI thread); the files are read and written on a thread of its
// own, one folder after another.
class RecordingRepairer : public QObject {
  Q_OBJECT

 public:
  explicit RecordingRepairer(QObject* parent = nullptr);
  // A file being finished is finished first; the rest are left.
  ~RecordingRepairer() override;

  // Goes through the folder's MP4 files (the extension in any case).
  void FinishIn(const QString& folder);

 signals:
  // The file was finished: its size and length have changed.
  void finished(const QString& path);
  // The folder has been gone through.
  void folderDone(const QString& folder);

 private:
  QThreadPool worker_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  int pending_ = 0;
};
