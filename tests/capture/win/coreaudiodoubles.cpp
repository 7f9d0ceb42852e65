#include "capture/win/coreaudiodoubles.h"

#include <initguid.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>

#include <algorithm>
#include <cstring>

#include "capture/win/comdouble.h"
#include "capture/win/fakeaudioclient.h"

namespace {

class FakeEndpointVolume : public ComDouble<IAudioEndpointVolume> {
 public:
  HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetChannelCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(FLOAT, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(FLOAT, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(FLOAT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(FLOAT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, FLOAT, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, FLOAT, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, FLOAT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, FLOAT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMute(WINBOOL, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMute(WINBOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVolumeRange(FLOAT*, FLOAT*, FLOAT*) override { return E_NOTIMPL; }
};

class FakePropertyStore : public ComDouble<IPropertyStore> {
 public:
  explicit FakePropertyStore(std::wstring name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (index != 0) return E_INVALIDARG;
    *key = PKEY_Device_FriendlyName;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    PropVariantInit(value);
    if (!IsEqualGUID(key.fmtid, PKEY_Device_FriendlyName.fmtid) || key.pid != PKEY_Device_FriendlyName.pid) {
      return S_OK;  // VT_EMPTY
    }
    const size_t bytes = (name_.size() + 1) * sizeof(wchar_t);
    value->vt = VT_LPWSTR;
    value->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    memcpy(value->pwszVal, name_.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

 private:
  const std::wstring name_;
};

class FakeDevice : public ComDouble<IMMDevice> {
 public:
  explicit FakeDevice(std::shared_ptr<FakeEndpointState> endpoint) : endpoint_(std::move(endpoint)) {}
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (endpoint_->invalid) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (IsEqualIID(iid, __uuidof(IAudioClient))) {
      *object = NewFakeAudioClient(endpoint_);
      return S_OK;
    }
    if (IsEqualIID(iid, __uuidof(IAudioEndpointVolume))) {
      *object = static_cast<IAudioEndpointVolume*>(new FakeEndpointVolume());
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** store) override {
    *store = new FakePropertyStore(endpoint_->setup.name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    const std::wstring& text = endpoint_->setup.id;
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    memcpy(*id, text.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    *state = endpoint_->invalid ? DEVICE_STATE_UNPLUGGED : DEVICE_STATE_ACTIVE;
    return S_OK;
  }

 private:
  const std::shared_ptr<FakeEndpointState> endpoint_;
};

class FakeDeviceCollection : public ComDouble<IMMDeviceCollection> {
 public:
  explicit FakeDeviceCollection(std::vector<std::shared_ptr<FakeEndpointState>> items) : items_(std::move(items)) {}
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    *count = static_cast<UINT>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    if (index >= items_.size()) return E_INVALIDARG;
    *device = new FakeDevice(items_[index]);
    return S_OK;
  }

 private:
  const std::vector<std::shared_ptr<FakeEndpointState>> items_;
};

class FakeEnumerator : public ComDouble<IMMDeviceEnumerator> {
 public:
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD, IMMDeviceCollection** devices) override {
    *devices = new FakeDeviceCollection(FakeAudioSystem::Get().Active(flow));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
    *device = nullptr;
    std::shared_ptr<FakeEndpointState> endpoint = FakeAudioSystem::Get().Default(flow, role);
    if (!endpoint) return E_NOTFOUND;
    *device = new FakeDevice(endpoint);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
    *device = nullptr;
    std::shared_ptr<FakeEndpointState> endpoint = FakeAudioSystem::Get().Find(id);
    if (!endpoint) return E_NOTFOUND;
    *device = new FakeDevice(endpoint);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (client == nullptr) return E_POINTER;
    FakeAudioSystem::Get().AddClient(client);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (client == nullptr) return E_POINTER;
    FakeAudioSystem::Get().RemoveClient(client);
    return S_OK;
  }
};

class FakeEnumeratorFactory : public ComDouble<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* enumerator = new FakeEnumerator();
    const HRESULT hr = enumerator->QueryInterface(iid, object);
    enumerator->Release();
    if (SUCCEEDED(hr)) FakeAudioSystem::Get().CountEnumerator();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

FakeAudioSystem& FakeAudioSystem::Get() {
  static FakeAudioSystem* system = new FakeAudioSystem();  // lives as long as the process
  return *system;
}

FakeAudioSystem::Registration::Registration() {
  auto* factory = new FakeEnumeratorFactory();
  if (FAILED(CoRegisterClassObject(__uuidof(MMDeviceEnumerator), factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie_))) {
    cookie_ = 0;
  }
  factory->Release();
}

FakeAudioSystem::Registration::~Registration() {
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
}

void FakeAudioSystem::MtaLoop(std::promise<bool>* registered) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    Registration registration;
    registered->set_value(SUCCEEDED(com) && registration.ok());
    std::unique_lock<std::mutex> lock(mtaMutex_);
    mtaWake_.wait(lock, [this] { return mtaStop_; });
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

bool FakeAudioSystem::Install() {
  std::promise<bool> registered;
  std::future<bool> result = registered.get_future();
  mtaStop_ = false;
  mtaThread_ = std::thread(&FakeAudioSystem::MtaLoop, this, &registered);
  return result.get();
}

void FakeAudioSystem::Uninstall() {
  {
    std::lock_guard<std::mutex> lock(mtaMutex_);
    mtaStop_ = true;
  }
  mtaWake_.notify_all();
  if (mtaThread_.joinable()) mtaThread_.join();
}

void FakeAudioSystem::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoints_.clear();
  defaults_.clear();
  streams_.clear();
  enumeratorsMade_ = 0;
}

void FakeAudioSystem::AddEndpoint(const FakeEndpointSetup& setup) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoints_.push_back(std::make_shared<FakeEndpointState>(setup));
}

void FakeAudioSystem::SetDefault(EDataFlow flow, ERole role, const std::wstring& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaults_[{flow, role}] = id;
}

void FakeAudioSystem::ChangeDefault(EDataFlow flow, ERole role, const std::wstring& id) {
  SetDefault(flow, role, id);
  std::vector<IMMNotificationClient*> clients;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clients = clients_;
    for (IMMNotificationClient* client : clients) client->AddRef();
  }
  std::thread notifier([&] {
    for (IMMNotificationClient* client : clients) client->OnDefaultDeviceChanged(flow, role, id.c_str());
  });
  notifier.join();
  for (IMMNotificationClient* client : clients) client->Release();
}

void FakeAudioSystem::Invalidate(const std::wstring& id) {
  std::shared_ptr<FakeEndpointState> endpoint = Find(id);
  if (endpoint) endpoint->invalid = true;
}

std::vector<FakeStreamRecord> FakeAudioSystem::Streams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_;
}

int FakeAudioSystem::OpenStreams(const std::wstring& id) const {
  std::shared_ptr<FakeEndpointState> endpoint = Find(id);
  return endpoint ? endpoint->openStreams.load() : 0;
}

int FakeAudioSystem::PacketsTaken(const std::wstring& id) const {
  std::shared_ptr<FakeEndpointState> endpoint = Find(id);
  return endpoint ? endpoint->packetsTaken.load() : 0;
}

int64_t FakeAudioSystem::FramesRendered(const std::wstring& id) const {
  std::shared_ptr<FakeEndpointState> endpoint = Find(id);
  return endpoint ? endpoint->framesRendered.load() : 0;
}

int64_t FakeAudioSystem::LoudFramesRendered(const std::wstring& id) const {
  std::shared_ptr<FakeEndpointState> endpoint = Find(id);
  return endpoint ? endpoint->loudFramesRendered.load() : 0;
}

int FakeAudioSystem::NotificationClients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(clients_.size());
}

std::shared_ptr<FakeEndpointState> FakeAudioSystem::Find(const std::wstring& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& endpoint : endpoints_) {
    if (endpoint->setup.id == id) return endpoint;
  }
  return nullptr;
}

std::shared_ptr<FakeEndpointState> FakeAudioSystem::Default(EDataFlow flow, ERole role) const {
  std::wstring id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = defaults_.find({flow, role});
    if (it == defaults_.end()) return nullptr;
    id = it->second;
  }
  std::shared_ptr<FakeEndpointState> endpoint = Find(id);
  return endpoint && !endpoint->invalid ? endpoint : nullptr;
}

std::vector<std::shared_ptr<FakeEndpointState>> FakeAudioSystem::Active(EDataFlow flow) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<FakeEndpointState>> active;
  for (const auto& endpoint : endpoints_) {
    if ((flow == eAll || endpoint->setup.flow == flow) && !endpoint->invalid) active.push_back(endpoint);
  }
  return active;
}

void FakeAudioSystem::AddClient(IMMNotificationClient* client) {
  client->AddRef();
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.push_back(client);
}

void FakeAudioSystem::RemoveClient(IMMNotificationClient* client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end()) return;
    clients_.erase(it);
  }
  client->Release();
}

void FakeAudioSystem::Record(const FakeStreamRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.push_back(record);
}
