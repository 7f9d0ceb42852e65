#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapinotify.h"

#include "capture/win/wasapiaudiocapturer.h"

void WASAPINotify::Detach() {
  owner_ = nullptr;
  while (callsUnderWay_ > 0) Sleep(1);
}

HRESULT STDMETHODCALLTYPE WASAPINotify::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
    AddRef();
    *object = static_cast<IMMNotificationClient*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE WASAPINotify::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG STDMETHODCALLTYPE WASAPINotify::Release() {
  const LONG count = InterlockedDecrement(&refCount_);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE WASAPINotify::OnDeviceStateChanged(LPCWSTR, DWORD) { return S_OK; }

HRESULT STDMETHODCALLTYPE WASAPINotify::OnDeviceAdded(LPCWSTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE WASAPINotify::OnDeviceRemoved(LPCWSTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE WASAPINotify::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) {
  ++callsUnderWay_;  // before owner is read, so that Detach waits for this call
  WASAPIAudioCapturer* const target = owner_;
  if (target != nullptr) target->SetDefaultDevice(flow, role);
  --callsUnderWay_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WASAPINotify::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }
