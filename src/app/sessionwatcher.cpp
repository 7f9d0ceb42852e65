#include "app/sessionwatcher.h"

#include <glog/logging.h>

bool SessionWatcher::IsLocked() const { return locked_; }

void SessionWatcher::ReportLocked(bool locked) {
  if (locked == locked_) return;
  locked_ = locked;
  if (locked) {
    LOG(INFO) << "session locked";
    emit sessionLocked();
  } else {
    LOG(INFO) << "session unlocked";
    emit sessionUnlocked();
  }
}

void SessionWatcher::ReportEnding() { emit endingSession(); }

void SessionWatcher::ReportCommitData() { emit commitDataRequested(); }
