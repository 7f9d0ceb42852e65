// ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy (Windows Vista
// and later) for the program's main window.

#include <glog/logging.h>
#include <windows.h>

#include "app/shutdownblock.h"

bool ShutdownBlock::Set(WId window, const QString& reason) {
  const HWND handle = reinterpret_cast<HWND>(window);
  const std::wstring text = reason.toStdWString();
  if (ShutdownBlockReasonCreate(handle, text.c_str())) {
    LOG(INFO) << "a shutdown waits for the recording's file";
    return true;
  }
  LOG(ERROR) << "ShutdownBlockReasonCreate failed,error is " << GetLastError();
  return false;
}

void ShutdownBlock::Clear(WId window) {
  const HWND handle = reinterpret_cast<HWND>(window);
  ShutdownBlockReasonDestroy(handle);
}
