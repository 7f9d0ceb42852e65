#include "app/instancelock.h"

#include <glog/logging.h>
#include <windows.h>

struct InstanceLock::Handle {
  HANDLE mutex = nullptr;
};

InstanceLock::InstanceLock(const QString& folder, const QString& key)
    : handle_(std::make_unique<Handle>()), folder_(folder), key_(key) {}

InstanceLock::~InstanceLock() {
  if (handle_->mutex != nullptr) CloseHandle(handle_->mutex);
}

bool InstanceLock::TryAcquire() {
  if (handle_->mutex != nullptr) return true;
  const std::wstring name = L"Local\\" + key_.toStdWString();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    // Another object of that name (not a mutex), or no rights to it.
    LOG(ERROR) << "instance mutex cannot be created, error " << GetLastError();
    return false;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  handle_->mutex = mutex;
  return true;
}

void InstanceLock::AllowOthersToComeForward() { AllowSetForegroundWindow(ASFW_ANY); }
