#include "capture/win/fakeaudioclient.h"

#include <ks.h>
#include <ksmedia.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/time.h>
}

#include "capture/win/comdouble.h"
#include "capture/win/coreaudiodoubles.h"

namespace {

const double kPi = 3.14159265358979323846;
const int64_t kPacketUs = 10000;

uint64_t CounterNow100ns() {
  LARGE_INTEGER counter;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  const int64_t ticks = counter.QuadPart;
  const int64_t perSecond = frequency.QuadPart;
  return static_cast<uint64_t>(ticks / perSecond * 10000000 + ticks % perSecond * 10000000 / perSecond);
}

WAVEFORMATEXTENSIBLE MixFormat(const FakeEndpointSetup& setup) {
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = static_cast<WORD>(setup.channels);
  wave.Format.nSamplesPerSec = static_cast<DWORD>(setup.rate);
  wave.Format.wBitsPerSample = 32;
  wave.Format.nBlockAlign = static_cast<WORD>(setup.channels * 4);
  wave.Format.nAvgBytesPerSec = wave.Format.nSamplesPerSec * wave.Format.nBlockAlign;
  wave.Format.cbSize = 22;
  wave.Samples.wValidBitsPerSample = 32;
  wave.dwChannelMask = setup.channelMask;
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
    const FakeEndpointSetup& setup = endpoint_->setup;
    if (format->nSamplesPerSec != static_cast<DWORD>(setup.rate) || format->nChannels != setup.channels) {
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    loopback_ = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
    if (loopback_ && setup.flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    render_ = setup.flow == eRender && !loopback_;
    bufferFrames_ = static_cast<UINT32>(std::max<int64_t>(buffer * setup.rate / 10000000, setup.rate / 100));
    initialized_ = true;
    ++endpoint_->openStreams;
    FakeAudioSystem::Get().Record(FakeStreamRecord{setup.id, flags, render_, setup.rate, setup.channels});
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
    const WAVEFORMATEXTENSIBLE wave = MixFormat(endpoint_->setup);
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
    const int64_t played = (now - renderSince_) * endpoint_->setup.rate / 1000000;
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
    endpoint_->playingUntil = start + int64_t{renderQueued_} * 1000000 / endpoint_->setup.rate;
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
  const FakeEndpointSetup& setup = endpoint_->setup;
  const int number = packetNumber_++;
  const UINT32 frames = static_cast<UINT32>(setup.rate / 100);
  Packet packet;
  packet.frames = frames;
  packet.position = position_;
  packet.stamp = CounterNow100ns() - static_cast<uint64_t>(frames) * 10000000 / static_cast<uint64_t>(setup.rate);
  position_ += frames;
  packet.samples.resize(static_cast<size_t>(frames) * setup.channels);
  const double step = 2 * kPi * setup.frequency / setup.rate;
  for (UINT32 i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(setup.level * std::sin(phase_));
    phase_ = std::fmod(phase_ + step, 2 * kPi);
    for (int c = 0; c < setup.channels; ++c) packet.samples[static_cast<size_t>(i) * setup.channels + c] = value;
  }
  if (setup.script.lost.count(number) != 0) {
    flagNext_ = true;  // gone: the device moves on
    return;
  }
  if (flagNext_) packet.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
  flagNext_ = false;
  if (setup.script.silent.count(number) != 0) {
    packet.flags |= AUDCLNT_BUFFERFLAGS_SILENT;
    std::fill(packet.samples.begin(), packet.samples.end(), 0.9f);  // what a client must not read
  }
  if (setup.script.timestampError.count(number) != 0) {
    packet.flags |= AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR;
    packet.stamp -= 800000;  // 80 ms early: believable, and wrong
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
  renderBuffer_.assign(static_cast<size_t>(frames) * endpoint_->setup.channels, 0.25f);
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
    endpoint_->playingUntil = now + int64_t{renderQueued_} * 1000000 / endpoint_->setup.rate;
  }
  return S_OK;
}
}  // namespace

IAudioClient* NewFakeAudioClient(std::shared_ptr<FakeEndpointState> endpoint) {
  return new FakeAudioClient(std::move(endpoint));
}
