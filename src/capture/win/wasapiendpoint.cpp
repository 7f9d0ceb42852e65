#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapiendpoint.h"

#include <initguid.h>  // defines the property key used here
#include <functiondiscoverykeys_devpkey.h>

#include <sstream>

#include "core/utils.h"

using Microsoft::WRL::ComPtr;

namespace {

// Buffer of the capture stream, in 100 ns units. Packets still come every
// device period; the buffer only bounds what may pile up while the capture
// thread is held up (a busy machine), so it is long: a full buffer loses
// sound.
const REFERENCE_TIME kCaptureBuffer = 10000000;  // 1 s
// Buffer of the silent stream: 50 ms.
const REFERENCE_TIME kRenderBuffer = 500000;

std::string Code(const char* text, HRESULT hr) {
  std::ostringstream line;
  line << text << static_cast<long>(hr);
  return line.str();
}

// The endpoint's name as the system shows it (UTF-8); empty when it has none.
std::string FriendlyName(IMMDevice* device) {
  ComPtr<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) return "";
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string name;
  if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal != nullptr) {
    name = WideToUtf8(value.pwszVal);
  }
  PropVariantClear(&value);
  return name;
}

}  // namespace

WasapiEndpoint::~WasapiEndpoint() { Release(); }

void WasapiEndpoint::Error(const std::string& message) {
  if (!quiet_) LOG(ERROR) << message;
}

int WasapiEndpoint::Open(const Options& options) {
  Release();
  quiet_ = options.quiet;
  if (OpenStreams(options) == 0) return 0;
  Error("wasapi initialize failed");
  Release();
  return -1;
}

int WasapiEndpoint::OpenStreams(const Options& options) {
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                IID_PPV_ARGS(enumerator_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    Error("CoCreateInstance failed");
    return -1;
  }
  if (options.id.empty()) {
    hr = enumerator_->GetDefaultAudioEndpoint(options.isInput ? eCapture : eRender, eConsole,
                                              device_.ReleaseAndGetAddressOf());
  } else {
    hr = enumerator_->GetDevice(options.id.c_str(), device_.ReleaseAndGetAddressOf());
  }
  if (hr != S_OK) {
    Error("GetDefaultAudioEndpoint failed");
    return -1;
  }
  CoTaskMemPtr<WCHAR> id;
  const HRESULT named = device_->GetId(InOut(id));
  if (SUCCEEDED(named) && id) {
    deviceId_ = id.get();
  }
  if (!quiet_) LOG(INFO) << "WASAPI: opened \"" << FriendlyName(device_.Get()) << "\"";
  hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                         reinterpret_cast<void**>(audioClient_.ReleaseAndGetAddressOf()));
  if (hr != S_OK) {
    Error("Activate failed");
    return -1;
  }
  REFERENCE_TIME defaultPeriod = 0;
  REFERENCE_TIME minimumPeriod = 0;
  hr = audioClient_->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
  if (FAILED(hr)) {
    Error(Code("IAudioClient::GetDevicePeriod failed. Error ", hr));
    return -1;
  }
  device_->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                    reinterpret_cast<void**>(endpointVolume_.ReleaseAndGetAddressOf()));
  if (!endpointVolume_) {
    Error("m_volume failed");
    return -1;
  }
  mixFormat_.reset();
  hr = audioClient_->GetMixFormat(InOut(mixFormat_));
  if (hr != S_OK || !mixFormat_) {
    Error("GetMixFormat failed");
    return -1;
  }
  const WORD tag = mixFormat_->wFormatTag;
  if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT && tag != WAVE_FORMAT_EXTENSIBLE) {
    Error("Failed to force 16-bit PCM");
    return -1;
  }
  if (!ReadWasapiFormat(mixFormat_.get(), &format_)) {
    Error("Init format failed");
    return -1;
  }
  const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | (options.isInput ? 0 : AUDCLNT_STREAMFLAGS_LOOPBACK);
  hr = audioClient_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kCaptureBuffer, 0, mixFormat_.get(), nullptr);
  if (hr != S_OK) {
    Error("Initialize failed");
    return -1;
  }
  if (!options.isInput && OpenSilenceRenderer() != 0) return -1;
  if (FAILED(audioClient_->GetBufferSize(&captureBufferFrames_))) {
    Error("GetBufferSize failed");
    return -1;
  }
  hr = audioClient_->GetService(IID_PPV_ARGS(captureClient_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    Error("GetService failed");
    return -1;
  }
  captureEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!captureEvent_) {
    Error("CreateEvent failed");
    return -1;
  }
  silenceStopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!silenceStopEvent_) {
    Error("Create Stop Event failed");
    return -1;
  }
  if (FAILED(audioClient_->SetEventHandle(captureEvent_.get()))) {
    Error("SetEventHandle failed");
    return -1;
  }
  return 0;
}

int WasapiEndpoint::OpenSilenceRenderer() {
  HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                 reinterpret_cast<void**>(renderAudioClient_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    Error("Activate audio client failed");
    return -1;
  }
  CoTaskMemPtr<WAVEFORMATEX> renderFormat;
  hr = renderAudioClient_->GetMixFormat(InOut(renderFormat));
  if (FAILED(hr) || !renderFormat) {
    Error("GetMixFormat failed");
    return -1;
  }
  hr = renderAudioClient_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, kRenderBuffer, 0,
                                      renderFormat.get(), nullptr);
  if (FAILED(hr)) {
    Error("Audio inits failed");
    return -1;
  }
  if (FAILED(renderAudioClient_->GetService(IID_PPV_ARGS(renderClient_.ReleaseAndGetAddressOf())))) {
    Error("Audio get service failed");
    return -1;
  }
  renderEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!renderEvent_) {
    Error("CreateEvent failed");
    return -1;
  }
  if (FAILED(renderAudioClient_->SetEventHandle(renderEvent_.get()))) {
    Error("SetEventHandle failed");
    return -1;
  }
  if (FAILED(renderAudioClient_->GetBufferSize(&renderBufferFrames_))) {
    Error("GetBufferSize failed");
    return -1;
  }
  BYTE* data = nullptr;
  if (FAILED(renderClient_->GetBuffer(renderBufferFrames_, &data))) {
    Error("GetBuffer failed");
    return -1;
  }
  if (FAILED(renderClient_->ReleaseBuffer(renderBufferFrames_, AUDCLNT_BUFFERFLAGS_SILENT))) {
    Error("ReleaseBuffer failed");
    return -1;
  }
  return 0;
}

int WasapiEndpoint::Start() {
  if (!audioClient_ || !captureClient_) return -1;
  if (renderAudioClient_ && FAILED(renderAudioClient_->Start())) {
    LOG(ERROR) << "Start render client failed";
    return -1;
  }
  if (audioClient_->Start() != S_OK) {
    LOG(ERROR) << "capture client starts failed";
    if (renderAudioClient_) renderAudioClient_->Stop();
    return -1;
  }
  started_ = true;
  if (renderAudioClient_) {
    ResetEvent(silenceStopEvent_.get());
    silenceThread_ = std::thread(&WasapiEndpoint::SilenceLoop, this);
  }
  return 0;
}

void WasapiEndpoint::Stop() {
  if (silenceStopEvent_) SetEvent(silenceStopEvent_.get());
  if (silenceThread_.joinable()) silenceThread_.join();
  if (!started_) return;
  started_ = false;
  if (audioClient_) audioClient_->Stop();
  if (renderAudioClient_) renderAudioClient_->Stop();
}

// Keeps the render buffer topped up with frames marked silent; nothing is
// written into them.
void WasapiEndpoint::SilenceLoop() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const HANDLE handles[2] = {silenceStopEvent_.get(), renderEvent_.get()};
  for (;;) {
    const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0 + 1) break;  // stop, or the wait itself failed
    UINT32 queued = 0;
    if (FAILED(renderAudioClient_->GetCurrentPadding(&queued))) {
      LOG(ERROR) << "GetCurrentPadding failed";
      break;
    }
    // A full buffer needs nothing now; the next period asks again.
    if (queued >= renderBufferFrames_) continue;
    const UINT32 frames = renderBufferFrames_ - queued;
    BYTE* data = nullptr;
    if (FAILED(renderClient_->GetBuffer(frames, &data))) {
      LOG(ERROR) << "GetBuffer failed";
      break;
    }
    if (FAILED(renderClient_->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT))) {
      LOG(ERROR) << "ReleaseBuffer failed";
      break;
    }
  }
  if (com == S_OK || com == S_FALSE) CoUninitialize();
}

void WasapiEndpoint::Release() {
  Stop();
  captureEvent_.reset();
  renderEvent_.reset();
  silenceStopEvent_.reset();
  renderClient_.Reset();
  renderAudioClient_.Reset();
  captureClient_.Reset();
  endpointVolume_.Reset();
  audioClient_.Reset();
  device_.Reset();
  enumerator_.Reset();
  mixFormat_.reset();
  captureBufferFrames_ = 0;
  renderBufferFrames_ = 0;
  deviceId_.clear();
}
