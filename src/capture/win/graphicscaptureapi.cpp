/*
 * Finds the capture entry points at run time and wraps them as the three functions of a
 * GraphicsCaptureApi. The lookup runs once, on the first call of Entries(), and its result is
 * shared by the wrappers for the rest of the process. The wrappers call the found pointers
 * unchecked, so they are handed out only after SystemGraphicsCaptureApi has seen that the pointers
 * are there. GraphicsCaptureAvailable works on whatever api it is given, and asks the runtime
 * itself whether windows can be recorded.
 */
#include "capture/win/graphicscaptureapi.h"

#include <roapi.h>
#include <winstring.h>

#include <glog/logging.h>

#include <cwchar>

#include "capture/win/graphicscaptureabi.h"

namespace {

using RoGetActivationFactoryFn = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
using WindowsCreateStringReferenceFn = HRESULT(WINAPI*)(PCWSTR, UINT32, HSTRING_HEADER*, HSTRING*);
using CoIncrementMTAUsageFn = HRESULT(WINAPI*)(void**);
using CreateDirect3D11DeviceFromDXGIDeviceFn = HRESULT(WINAPI*)(IDXGIDevice*, IInspectable**);

struct SystemEntries {
  RoGetActivationFactoryFn getActivationFactory = nullptr;
  WindowsCreateStringReferenceFn createStringReference = nullptr;
  CreateDirect3D11DeviceFromDXGIDeviceFn createDirect3DDevice = nullptr;
};

// A missing DLL and a missing export both end as null, so callers check only the pointer. The step
// through void* keeps the compiler from warning about a cast between unrelated function types.
template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const SystemEntries& Entries() {
  // A function-local static is initialized once even when several threads arrive together; the
  // others wait for the lambda to finish.
  static const SystemEntries entries = [] {
    SystemEntries found;
    // Both stay loaded for the life of the process.
    HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE d3d11 = LoadLibraryExW(L"d3d11.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    found.getActivationFactory = Lookup<RoGetActivationFactoryFn>(combase, "RoGetActivationFactory");
    found.createStringReference = Lookup<WindowsCreateStringReferenceFn>(combase, "WindowsCreateStringReference");
    found.createDirect3DDevice =
        Lookup<CreateDirect3D11DeviceFromDXGIDeviceFn>(d3d11, "CreateDirect3D11DeviceFromDXGIDevice");
    // The capture objects are free-threaded and called from threads that
    // never joined an apartment: the process's multithreaded apartment
    // must stay up for them.
    auto incrementMtaUsage = Lookup<CoIncrementMTAUsageFn>(combase, "CoIncrementMTAUsage");
    // The cookie is what CoDecrementMTAUsage would take to end the hold. It is dropped, so the
    // apartment stays up until the process ends.
    void* cookie = nullptr;
    // A failed call empties all the entries, and the api then counts as incomplete. A missing
    // CoIncrementMTAUsage alone leaves them as found.
    if (incrementMtaUsage != nullptr && FAILED(incrementMtaUsage(&cookie))) found = SystemEntries{};
    return found;
  }();
  return entries;
}

HRESULT WINAPI SystemActivationFactory(const wchar_t* className, REFIID iid, void** factory) {
  const SystemEntries& entries = Entries();
  // A string reference allocates nothing and needs no delete, but it points into `header` and
  // `className`, so both must outlive the factory call below.
  HSTRING_HEADER header{};
  HSTRING name = nullptr;
  HRESULT result = entries.createStringReference(className, static_cast<UINT32>(wcslen(className)), &header, &name);
  if (FAILED(result)) return result;
  return entries.getActivationFactory(name, iid, factory);
}

HRESULT WINAPI SystemDirect3DDevice(IDXGIDevice* device, IInspectable** direct3DDevice) {
  return Entries().createDirect3DDevice(device, direct3DDevice);
}

// Tries hardware first and WARP, the software renderer, second. When both fail, the caller gets
// WARP's error, not the hardware one.
HRESULT WINAPI SystemD3D11Device(ID3D11Device** device, ID3D11DeviceContext** context) {
  HRESULT result = E_FAIL;
  for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    result = D3D11CreateDevice(nullptr, type, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                               device, nullptr, context);
    if (SUCCEEDED(result)) return result;
  }
  return result;
}

}  // namespace

GraphicsCaptureApi SystemGraphicsCaptureApi() {
  const SystemEntries& entries = Entries();
  GraphicsCaptureApi api;
  if (entries.getActivationFactory == nullptr || entries.createStringReference == nullptr ||
      entries.createDirect3DDevice == nullptr) {
    // All three pointers are still null here, also the device creation that would have worked, so
    // Complete() is false.
    return api;
  }
  api.getActivationFactory = SystemActivationFactory;
  api.createDirect3DDevice = SystemDirect3DDevice;
  api.createD3D11Device = SystemD3D11Device;
  return api;
}

bool GraphicsCaptureAvailable(const GraphicsCaptureApi& api) {
  if (!api.Complete()) {
    LOG(INFO) << "Windows.Graphics.Capture: the system has no Windows Runtime capture entry points";
    return false;
  }
  wgc::IGraphicsCaptureSessionStatics* sessionStatics = nullptr;
  HRESULT result =
      api.getActivationFactory(wgc::kGraphicsCaptureSessionClass, __uuidof(wgc::IGraphicsCaptureSessionStatics),
                               reinterpret_cast<void**>(&sessionStatics));
  if (FAILED(result) || sessionStatics == nullptr) {
    LOG(INFO) << "Windows.Graphics.Capture: no GraphicsCaptureSession factory: " << std::hex << result;
    return false;
  }
  boolean supported = 0;
  result = sessionStatics->IsSupported(&supported);
  sessionStatics->Release();
  if (FAILED(result) || !supported) {
    // A logged result of 0 means that the call itself succeeded and the answer was no.
    LOG(INFO) << "Windows.Graphics.Capture: GraphicsCaptureSession.IsSupported says no: " << std::hex << result;
    return false;
  }
  // Only the factory's existence matters here, so a plain IUnknown is enough and is released at
  // once.
  IUnknown* interop = nullptr;
  result = api.getActivationFactory(wgc::kGraphicsCaptureItemClass, __uuidof(wgc::IGraphicsCaptureItemInterop),
                                    reinterpret_cast<void**>(&interop));
  if (FAILED(result) || interop == nullptr) {
    LOG(INFO) << "Windows.Graphics.Capture: no capture item interop factory: " << std::hex << result;
    return false;
  }
  interop->Release();
  return true;
}
