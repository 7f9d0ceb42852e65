#include "app/instancelock.h"

#include <glog/logging.h>
#include <windows.h>

#include "core/winhandle.h"

struct InstanceLock::Handle {
  HandlePtr mutex;
};

InstanceLock::InstanceLock(const QString& folder, const QString& key)
    : handle_(std::make_unique<Handle>()), folder_(folder), key_(key) {}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::TryAcquire() {
  if (handle_->mutex) return true;
  const std::wstring name = L"Local\\" + key_.toStdWString();
  HandlePtr mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex) {
    // Another object of that name (not a mutex), or no rights to it.
    LOG(ERROR) << "instance mutex cannot be created, error " << GetLastError();
    return false;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  handle_->mutex = std::move(mutex);
  return true;
}

void InstanceLock::AllowOthersToComeForward() { AllowSetForegroundWindow(ASFW_ANY); }
