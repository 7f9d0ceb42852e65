#include "capture/threadpriority.h"

#include <windows.h>

#include <glog/logging.h>

bool RaiseCaptureThreadPriority() {
  // Within the normal priority class, so any user may do it.
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) return true;
  LOG(INFO) << "capture thread keeps its priority, error " << GetLastError();
  return false;
}
