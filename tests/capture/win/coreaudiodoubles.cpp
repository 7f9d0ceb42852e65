#include "capture/win/coreaudiodoubles.h"

#include <initguid.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ks.h>
#include <ksmedia.h>

#include <algorithm>
#include <cmath>
#include <deque>

extern "C" {
#include <libavutil/time.h>
}

namespace {

const double kPi = 3.14159265358979323846;
const int64_t kPacketUs = 10000;

// IUnknown for a double of one interface.
template <class Interface>
class ComDouble : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = InterlockedDecrement(&refs_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

 protected:
  virtual ~ComDouble() = default;

 private:
  LONG refs_ = 1;
};

// The performance counter now, in 100 ns units, as audio packets carry it.
uint64_t CounterNow100ns() {
  LARGE_INTEGER counter;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  const int64_t ticks = counter.QuadPart;
  const int64_t perSecond = frequency.QuadPart;
  return static_cast<uint64_t>(ticks / perSecond * 10000000 + ticks % perSecond * 10000000 / perSecond);
}

WAVEFORMATEXTENSIBLE MixFormat(const FakeEndpointSpec& spec) {
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = static_cast<WORD>(spec.channels);
  wave.Format.nSamplesPerSec = static_cast<DWORD>(spec.rate);
  wave.Format.wBitsPerSample = 32;
  wave.Format.nBlockAlign = static_cast<WORD>(spec.channels * 4);
  wave.Format.nAvgBytesPerSec = wave.Format.nSamplesPerSec * wave.Format.nBlockAlign;
  wave.Format.cbSize = 22;
  wave.Samples.wValidBitsPerSample = 32;
  wave.dwChannelMask = spec.channelMask;
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  return wave;
}

struct Packet {
  std::vector<float> samples;
  UINT32 frames = 0;
  DWORD flags = 0;
  UINT64 position = 0;
  UINT64 stamp = 0;
};

class FakeCaptureClient;
class FakeRenderClient;

class FakeAudioClient : public ComDouble<IAudioClient> {
 public:
  explicit FakeAudioClient(std::shared_ptr<FakeEndpointState> endpoint) : endpoint_(std::move(endpoint)) {}

  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME buffer, REFERENCE_TIME,
                                       const WAVEFORMATEX* format, LPCGUID) override {
    if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (mode != AUDCLNT_SHAREMODE_SHARED || format == nullptr) return E_INVALIDARG;
    const FakeEndpointSpec& spec = endpoint_->spec;
    if (format->nSamplesPerSec != static_cast<DWORD>(spec.rate) || format->nChannels != spec.channels) {
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    loopback_ = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
    if (loopback_ && spec.flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    render_ = spec.flow == eRender && !loopback_;
    bufferFrames_ = static_cast<UINT32>(std::max<int64_t>(buffer * spec.rate / 10000000, spec.rate / 100));
    initialized_ = true;
    ++endpoint_->openStreams;
    FakeAudioSystem::Get().Record(FakeStreamRecord{spec.id, flags, render_, spec.rate, spec.channels});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = bufferFrames_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
    *latency = 100000;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override {
    if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(mutex_);
    *frames = render_ ? RenderPadding(av_gettime_relative()) : QueuedFrames();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
    const WAVEFORMATEXTENSIBLE wave = MixFormat(endpoint_->spec);
    auto* copy = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(wave)));
    *copy = wave;
    *format = &copy->Format;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
    if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (defaultPeriod != nullptr) *defaultPeriod = 100000;
    if (minimumPeriod != nullptr) *minimumPeriod = 30000;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    if (running_) return AUDCLNT_E_NOT_STOPPED;
    running_ = true;
    thread_ = std::thread(&FakeAudioClient::Run, this);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    if (!running_) return S_FALSE;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (render_) endpoint_->playingUntil = 0;
    return Invalid() ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
    if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    event_ = event;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** object) override;

  // For the service objects.
  bool Invalid() const { return endpoint_->invalid; }
  HRESULT NextPacketSize(UINT32* frames);
  HRESULT TakePacket(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position, UINT64* stamp);
  HRESULT ReturnPacket(UINT32 frames);
  HRESULT RenderBuffer(UINT32 frames, BYTE** data);
  HRESULT RenderRelease(UINT32 frames, DWORD flags);

 protected:
  ~FakeAudioClient() override {
    Stop();
    if (initialized_) --endpoint_->openStreams;
  }

 private:
  void Run();
  void MakePacket();
  UINT32 QueuedFrames() const {
    UINT32 frames = 0;
    for (const Packet& packet : packets_) frames += packet.frames;
    return frames;
  }
  UINT32 RenderPadding(int64_t now) {
    if (!running_) return renderQueued_;  // nothing plays before Start
    const int64_t played = (now - renderSince_) * endpoint_->spec.rate / 1000000;
    const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(renderQueued_) - played);
    renderQueued_ = static_cast<UINT32>(left);
    renderSince_ = now;
    return renderQueued_;
  }

  const std::shared_ptr<FakeEndpointState> endpoint_;
  bool initialized_ = false;
  bool loopback_ = false;
  bool render_ = false;
  UINT32 bufferFrames_ = 0;
  HANDLE event_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  // Capture and loopback.
  std::deque<Packet> packets_;
  bool held_ = false;  // the front packet is out with the caller
  int packetNumber_ = 0;
  uint64_t position_ = 0;
  double phase_ = 0;
  bool flagNext_ = false;  // the packet before was lost
  // Render.
  UINT32 renderQueued_ = 0;
  int64_t renderSince_ = 0;
  std::vector<float> renderBuffer_;
  UINT32 renderHeld_ = 0;
};

class FakeCaptureClient : public ComDouble<IAudioCaptureClient> {
 public:
  explicit FakeCaptureClient(FakeAudioClient* client) : client_(client) { client_->AddRef(); }
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position,
                                      UINT64* stamp) override {
    return client_->TakePacket(data, frames, flags, position, stamp);
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override { return client_->ReturnPacket(frames); }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override { return client_->NextPacketSize(frames); }

 protected:
  ~FakeCaptureClient() override { client_->Release(); }

 private:
  FakeAudioClient* client_;
};

class FakeRenderClient : public ComDouble<IAudioRenderClient> {
 public:
  explicit FakeRenderClient(FakeAudioClient* client) : client_(client) { client_->AddRef(); }
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
    return client_->RenderBuffer(frames, data);
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override {
    return client_->RenderRelease(frames, flags);
  }

 protected:
  ~FakeRenderClient() override { client_->Release(); }

 private:
  FakeAudioClient* client_;
};

HRESULT STDMETHODCALLTYPE FakeAudioClient::GetService(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
  if (IsEqualIID(iid, __uuidof(IAudioCaptureClient)) && !render_) {
    *object = static_cast<IAudioCaptureClient*>(new FakeCaptureClient(this));
    return S_OK;
  }
  if (IsEqualIID(iid, __uuidof(IAudioRenderClient)) && render_) {
    *object = static_cast<IAudioRenderClient*>(new FakeRenderClient(this));
    return S_OK;
  }
  return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
}

// One packet per 10 ms of real time (caught up after a late wake-up), or
// for a render stream a request for data every 10 ms.
void FakeAudioClient::Run() {
  const int64_t start = av_gettime_relative();
  int64_t made = 0;  // periods handled
  std::unique_lock<std::mutex> lock(mutex_);
  if (render_) {
    renderSince_ = start;
    endpoint_->playingUntil = start + int64_t{renderQueued_} * 1000000 / endpoint_->spec.rate;
  }
  while (running_) {
    const int64_t now = av_gettime_relative();
    bool signal = false;
    while (start + (made + 1) * kPacketUs <= now) {
      ++made;
      if (render_) {
        signal = true;
      } else if (!loopback_ || endpoint_->playingUntil > now) {
        MakePacket();
        signal = true;
      }
    }
    if (signal && event_ != nullptr && !Invalid()) SetEvent(event_);
    wake_.wait_until(lock, std::chrono::steady_clock::now() +
                               std::chrono::microseconds(start + (made + 1) * kPacketUs - now));
  }
}

void FakeAudioClient::MakePacket() {
  const FakeEndpointSpec& spec = endpoint_->spec;
  const int number = packetNumber_++;
  const UINT32 frames = static_cast<UINT32>(spec.rate / 100);
  Packet packet;
  packet.frames = frames;
  packet.position = position_;
  packet.stamp = CounterNow100ns() - static_cast<uint64_t>(frames) * 10000000 / static_cast<uint64_t>(spec.rate);
  position_ += frames;
  packet.samples.resize(static_cast<size_t>(frames) * spec.channels);
  const double step = 2 * kPi * spec.frequency / spec.rate;
  for (UINT32 i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(spec.level * std::sin(phase_));
    phase_ = std::fmod(phase_ + step, 2 * kPi);
    for (int c = 0; c < spec.channels; ++c) packet.samples[static_cast<size_t>(i) * spec.channels + c] = value;
  }
  if (spec.script.lost.count(number) != 0) {
    flagNext_ = true;  // gone: the device moves on
    return;
  }
  if (flagNext_) packet.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
  flagNext_ = false;
  if (spec.script.silent.count(number) != 0) {
    packet.flags |= AUDCLNT_BUFFERFLAGS_SILENT;
    std::fill(packet.samples.begin(), packet.samples.end(), 0.9f);  // what a client must not read
  }
  if (spec.script.timestampError.count(number) != 0) {
    packet.flags |= AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR;
    packet.stamp = packet.stamp / 3;
  }
  packets_.push_back(std::move(packet));
}

HRESULT FakeAudioClient::NextPacketSize(UINT32* frames) {
  if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
  std::lock_guard<std::mutex> lock(mutex_);
  *frames = packets_.empty() ? 0 : packets_.front().frames;
  return S_OK;
}

HRESULT FakeAudioClient::TakePacket(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position, UINT64* stamp) {
  if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_) return AUDCLNT_E_OUT_OF_ORDER;
  if (packets_.empty()) {
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    return AUDCLNT_S_BUFFER_EMPTY;
  }
  Packet& packet = packets_.front();
  *data = reinterpret_cast<BYTE*>(packet.samples.data());
  *frames = packet.frames;
  *flags = packet.flags;
  if (position != nullptr) *position = packet.position;
  if (stamp != nullptr) *stamp = packet.stamp;
  held_ = true;
  ++endpoint_->packetsTaken;
  return S_OK;
}

HRESULT FakeAudioClient::ReturnPacket(UINT32 frames) {
  if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!held_) return AUDCLNT_E_OUT_OF_ORDER;
  if (frames != 0 && frames != packets_.front().frames) return AUDCLNT_E_INVALID_SIZE;
  held_ = false;
  if (frames != 0) packets_.pop_front();
  return S_OK;
}

HRESULT FakeAudioClient::RenderBuffer(UINT32 frames, BYTE** data) {
  if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
  std::lock_guard<std::mutex> lock(mutex_);
  if (renderHeld_ != 0) return AUDCLNT_E_OUT_OF_ORDER;
  if (frames + RenderPadding(av_gettime_relative()) > bufferFrames_) return AUDCLNT_E_BUFFER_TOO_LARGE;
  renderBuffer_.assign(static_cast<size_t>(frames) * endpoint_->spec.channels, 0.25f);
  *data = reinterpret_cast<BYTE*>(renderBuffer_.data());
  renderHeld_ = frames;
  return S_OK;
}

HRESULT FakeAudioClient::RenderRelease(UINT32 frames, DWORD flags) {
  if (Invalid()) return AUDCLNT_E_DEVICE_INVALIDATED;
  std::lock_guard<std::mutex> lock(mutex_);
  if (frames > renderHeld_) return AUDCLNT_E_INVALID_SIZE;
  renderHeld_ = 0;
  const int64_t now = av_gettime_relative();
  renderQueued_ = RenderPadding(now) + frames;
  endpoint_->framesRendered += frames;
  if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) == 0) endpoint_->loudFramesRendered += frames;
  if (running_) {
    endpoint_->playingUntil = now + int64_t{renderQueued_} * 1000000 / endpoint_->spec.rate;
  }
  return S_OK;
}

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
      *object = static_cast<IAudioClient*>(new FakeAudioClient(endpoint_));
      return S_OK;
    }
    if (IsEqualIID(iid, __uuidof(IAudioEndpointVolume))) {
      *object = static_cast<IAudioEndpointVolume*>(new FakeEndpointVolume());
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** store) override {
    *store = new FakePropertyStore(endpoint_->spec.name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    const std::wstring& text = endpoint_->spec.id;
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

void FakeAudioSystem::AddEndpoint(const FakeEndpointSpec& spec) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoints_.push_back(std::make_shared<FakeEndpointState>(spec));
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
    if (endpoint->spec.id == id) return endpoint;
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
    if ((flow == eAll || endpoint->spec.flow == flow) && !endpoint->invalid) active.push_back(endpoint);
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
