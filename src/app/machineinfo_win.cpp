// Machine information on Windows: the processor's name from the registry,
// the native processor architecture, the physical memory, the DXGI adapters
// and the primary screen's size through GDI.
//
// Adapter names are UTF-8 like every narrow string of the program, so that
// the log (UTF-8 throughout) reads them right whatever the code page.

#include <dxgi.h>
#include <glog/logging.h>
#include <windows.h>
#include <wrl/client.h>

#include <QSettings>
#include <QSysInfo>
#include <string>

#include "app/machineinfo.h"
#include "core/utils.h"
#include "core/winhandle.h"

namespace {

constexpr const char* kProcessorKey = "HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

using CreateDxgiFactory1Function = HRESULT(WINAPI*)(REFIID, void**);

// A library of the system folder, loaded by full path so that no folder of
// the search path can put another file in its place.
HMODULE LoadSystemLibrary(const wchar_t* fileName) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + fileName;
  return LoadLibraryW(path.c_str());
}

// Appends the description of every adapter the factory enumerates, in
// enumeration order.
void AppendAdapterNames(IDXGIFactory1* factory, std::list<std::string>& names) {
  for (UINT index = 0;; ++index) {
    Microsoft::WRL::ComPtr<IDXGIAdapter> adapter;
    const HRESULT hr = factory->EnumAdapters(index, adapter.GetAddressOf());
    if (hr == DXGI_ERROR_NOT_FOUND) return;
    if (FAILED(hr)) {
      LOG(ERROR) << "EnumAdapters " << index << " failed,hr is " << static_cast<long>(hr);
      return;
    }
    DXGI_ADAPTER_DESC desc = {};
    if (SUCCEEDED(adapter->GetDesc(&desc))) {
      names.push_back(WideToUtf8(std::wstring(desc.Description)));
    }
  }
}

}  // namespace

QString GetCpuName() {
  const QSettings processor(QString::fromLatin1(kProcessorKey), QSettings::NativeFormat);
  return processor.value(QStringLiteral("ProcessorNameString")).toString();
}

QString GetOsDescription() {
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  const WORD architecture = info.wProcessorArchitecture;
  const bool is32Bit = architecture == PROCESSOR_ARCHITECTURE_INTEL || architecture == PROCESSOR_ARCHITECTURE_ARM;
  return QSysInfo::prettyProductName() + " " + (is32Bit ? "32-bit" : "64-bit");
}

int64_t GetTotalMemoryGb() {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) {
    LOG(ERROR) << "GlobalMemoryStatusEx failed,error is " << GetLastError();
    return 0;
  }
  return static_cast<int64_t>(status.ullTotalPhys >> 30);
}

int GetGpuNames(std::list<std::string>& names) {
  const ModulePtr dxgi(LoadSystemLibrary(L"dxgi.dll"));
  if (!dxgi) {
    LOG(ERROR) << "cannot load dxgi.dll,error is " << GetLastError();
    return -1;
  }
  int result = -1;
  const auto create =
      reinterpret_cast<CreateDxgiFactory1Function>(reinterpret_cast<void*>(GetProcAddress(dxgi.get(), "CreateDXGIFactory1")));
  if (create == nullptr) {
    LOG(ERROR) << "dxgi.dll has no CreateDXGIFactory1";
  } else {
    Microsoft::WRL::ComPtr<IDXGIFactory1> factory;
    const HRESULT hr = create(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.GetAddressOf()));
    if (SUCCEEDED(hr) && factory) {
      AppendAdapterNames(factory.Get(), names);
      result = 0;
    } else {
      LOG(ERROR) << "CreateDXGIFactory1 failed,hr is " << static_cast<long>(hr);
    }
  }
  return result;
}

QSize GetScreenResolution() {
  const ScreenDcPtr screen(GetDC(nullptr));
  if (!screen) return QSize();
  return QSize(GetDeviceCaps(screen.get(), HORZRES), GetDeviceCaps(screen.get(), VERTRES));
}
