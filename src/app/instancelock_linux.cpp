#include "app/instancelock.h"

#include <QLockFile>

struct InstanceLock::Handle {
  std::unique_ptr<QLockFile> file;
};

InstanceLock::InstanceLock(const QString& folder, const QString& key)
    : handle_(std::make_unique<Handle>()), folder_(folder), key_(key) {}

InstanceLock::~InstanceLock() {
  if (handle_->file) handle_->file->unlock();
}

bool InstanceLock::TryAcquire() {
  if (handle_->file) return true;
  auto file = std::make_unique<QLockFile>(folder_ + "/" + key_ + ".lock");
  // Never stale by age: only a lock whose process has died is taken over.
  file->setStaleLockTime(0);
  if (!file->tryLock(0)) return false;
  handle_->file = std::move(file);
  return true;
}

void InstanceLock::AllowOthersToComeForward() {}
