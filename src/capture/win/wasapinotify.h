#pragma once

// Endpoint notifications of the audio service, handed to the capturer that
// registered them. Only default-device changes are acted on.
//
// Threads: the audio service calls the IMMNotificationClient methods on a
// thread of its own, and they must not block: they take no lock. Detach
// runs on the owner's thread and, once it returns, no call reaches the
// owner any more (it waits for a call under way), so the owner may go away
// even while the service still holds a reference to this object.

#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>

class WASAPIAudioCapturer;

class WASAPINotify : public IMMNotificationClient {
 public:
  explicit WASAPINotify(WASAPIAudioCapturer* owner) : owner_(owner) {}

  void Detach();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

 private:
  virtual ~WASAPINotify() = default;  // through Release only

  LONG refCount_ = 1;
  std::atomic<WASAPIAudioCapturer*> owner_;
  std::atomic<int> callsUnderWay_{0};
};
