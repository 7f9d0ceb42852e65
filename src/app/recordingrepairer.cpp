/*
 * Repairs a folder's MP4 files on a single pooled thread. FinishIn queues one job per folder; the
 * job reports each repaired file, then the folder itself, through queued calls, so both signals
 * are emitted on the object's own thread. pending_ is changed on that thread too and needs no
 * lock.
 */
#include "app/recordingrepairer.h"

#include <glog/logging.h>

#include <QDir>
#include <QFileInfo>

#include "engine/mp4repair.h"

RecordingRepairer::RecordingRepairer(QObject* parent)
    : QObject(parent), cancelled_(std::make_shared<std::atomic<bool>>(false)) {
  worker_.setMaxThreadCount(1);
}

RecordingRepairer::~RecordingRepairer() {
  *cancelled_ = true;
  // The job captures this, so it must end before the object goes. A repair in progress runs to its
  // end first.
  worker_.waitForDone();
}

void RecordingRepairer::FinishIn(const QString& folder) {
  ++pending_;
  std::shared_ptr<std::atomic<bool>> cancelled = cancelled_;
  worker_.start([this, folder, cancelled] {
    const QDir dir(folder);
    if (!folder.isEmpty() && dir.exists()) {
      for (const QFileInfo& info : dir.entryInfoList({"*.mp4"}, QDir::Files | QDir::Readable | QDir::Writable)) {
        if (*cancelled) return;
        const QString path = info.absoluteFilePath();
        const Mp4Repair repair = RepairInterruptedRecording(path.toStdString());
        if (repair.result == Mp4RepairResult::Repaired) {
          LOG(INFO) << "interrupted recording " << path.toStdString() << " " << repair.message;
          QMetaObject::invokeMethod(this, [this, path] { emit finished(path); }, Qt::QueuedConnection);
        } else if (repair.result == Mp4RepairResult::Failed) {
          LOG(ERROR) << "interrupted recording " << path.toStdString() << " " << repair.message;
        }
      }
    }
    QMetaObject::invokeMethod(
        this,
        [this, folder] {
          --pending_;
          emit folderDone(folder);
        },
        Qt::QueuedConnection);
  });
}
