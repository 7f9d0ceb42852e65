// Default sound endpoints of the Windows audio service: the default console
// render endpoint (system sound, recorded through its loopback) and the
// default console capture endpoint (the microphone).

#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/audiodevices.h"

#include <windows.h>
#include <mmdeviceapi.h>
#include <initguid.h>  // defines the property keys used here
#include <functiondiscoverykeys_devpkey.h>
#include <wrl/client.h>

#include "core/utils.h"

using Microsoft::WRL::ComPtr;

namespace {

// COM for the length of a query on a thread that may not have it yet; a
// thread that already has it keeps it as it is.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (result_ == S_OK || result_ == S_FALSE) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

bool ReadFriendlyName(IMMDevice* device, std::string& name) {
  ComPtr<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) return false;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (FAILED(store->GetValue(PKEY_Device_FriendlyName, &value))) return false;
  if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
    name = WideToUtf8(value.pwszVal);
  } else if (value.vt == VT_LPSTR && value.pszVal != nullptr) {
    name = AnsiToUtf8(value.pszVal);
  }
  PropVariantClear(&value);
  return true;
}

bool QueryDefault(EDataFlow flow, std::string& id, std::string& name) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator)))) {
    return false;
  }
  ComPtr<IMMDevice> device;
  if (FAILED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, &device))) return false;
  ComPtr<IMMDeviceCollection> collection;
  UINT count = 0;
  if (FAILED(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection)) ||
      FAILED(collection->GetCount(&count))) {
    return false;
  }
  if (count == 0) {
    LOG(ERROR) << "device count is 0";
    return false;
  }
  LPWSTR deviceId = nullptr;
  if (FAILED(device->GetId(&deviceId)) || deviceId == nullptr) return false;
  id = WideToUtf8(deviceId);
  CoTaskMemFree(deviceId);
  return ReadFriendlyName(device.Get(), name);
}

int GetDefaultAudioDevice(EDataFlow flow, std::string& id, std::string& name) {
  ComScope com;
  if (!QueryDefault(flow, id, name)) {
    LOG(ERROR) << "get_devices failed";
    return -1;
  }
  return id.empty() || name.empty() ? -1 : 0;
}

}  // namespace

int GetDefaultSpeaker(std::string& id, std::string& name) { return GetDefaultAudioDevice(eRender, id, name); }

int GetDefaultMicrophone(std::string& id, std::string& name) { return GetDefaultAudioDevice(eCapture, id, name); }
