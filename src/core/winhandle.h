#pragma once

// Owning pointers for Windows handles and for the memory COM and the
// system hand out.

#include <objbase.h>
#include <windows.h>

#include <memory>
#include <type_traits>

#include "core/inoutptr.h"

// A handle that CloseHandle closes. Holds a valid handle or none: a failed
// CreateFile (INVALID_HANDLE_VALUE) is not stored.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct ModuleFreer {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
// A device context of the whole screen, from GetDC(nullptr).
struct ScreenDcReleaser {
  void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
struct CoTaskMemDeleter {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};
struct LocalMemDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

using HandlePtr = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;
using ModulePtr = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;
using ScreenDcPtr = std::unique_ptr<std::remove_pointer_t<HDC>, ScreenDcReleaser>;
template <class T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemDeleter>;
template <class T>
using LocalMemPtr = std::unique_ptr<T, LocalMemDeleter>;

// A handle from a call that fails with INVALID_HANDLE_VALUE (CreateFile).
inline HandlePtr FileHandle(HANDLE handle) { return HandlePtr(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }
