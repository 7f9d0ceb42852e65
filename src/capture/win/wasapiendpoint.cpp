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
  if (!quiet) LOG(ERROR) << message;
}

int WasapiEndpoint::Open(const Options& options) {
  Release();
  quiet = options.quiet;
  if (OpenStreams(options) == 0) return 0;
  Error("wasapi initialize failed");
  Release();
  return -1;
}

int WasapiEndpoint::OpenStreams(const Options& options) {
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                IID_PPV_ARGS(enumerator.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    Error("CoCreateInstance failed");
    return -1;
  }
  if (options.id.empty()) {
    hr = enumerator->GetDefaultAudioEndpoint(options.isInput ? eCapture : eRender, eConsole,
                                             device.ReleaseAndGetAddressOf());
  } else {
    hr = enumerator->GetDevice(options.id.c_str(), device.ReleaseAndGetAddressOf());
  }
  if (hr != S_OK) {
    Error("GetDefaultAudioEndpoint failed");
    return -1;
  }
  CoTaskMemPtr<WCHAR> id;
  const HRESULT named = device->GetId(InOut(id));
  if (SUCCEEDED(named) && id) {
    deviceId = id.get();
  }
  if (!quiet) LOG(INFO) << "WASAPI: opened \"" << FriendlyName(device.Get()) << "\"";
  hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                        reinterpret_cast<void**>(audioClient.ReleaseAndGetAddressOf()));
  if (hr != S_OK) {
    Error("Activate failed");
    return -1;
  }
  REFERENCE_TIME defaultPeriod = 0;
  REFERENCE_TIME minimumPeriod = 0;
  hr = audioClient->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
  if (FAILED(hr)) {
    Error(Code("IAudioClient::GetDevicePeriod failed. Error ", hr));
    return -1;
  }
  device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                   reinterpret_cast<void**>(endpointVolume.ReleaseAndGetAddressOf()));
  if (!endpointVolume) {
    Error("m_volume failed");
    return -1;
  }
  mixFormat.reset();
  hr = audioClient->GetMixFormat(InOut(mixFormat));
  if (hr != S_OK || !mixFormat) {
    Error("GetMixFormat failed");
    return -1;
  }
  const WORD tag = mixFormat->wFormatTag;
  if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT && tag != WAVE_FORMAT_EXTENSIBLE) {
    Error("Failed to force 16-bit PCM");
    return -1;
  }
  if (!ReadWasapiFormat(mixFormat.get(), &format)) {
    Error("Init format failed");
    return -1;
  }
  const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | (options.isInput ? 0 : AUDCLNT_STREAMFLAGS_LOOPBACK);
  hr = audioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kCaptureBuffer, 0, mixFormat.get(), nullptr);
  if (hr != S_OK) {
    Error("Initialize failed");
    return -1;
  }
  if (!options.isInput && OpenSilenceRenderer() != 0) return -1;
  if (FAILED(audioClient->GetBufferSize(&captureBufferFrames))) {
    Error("GetBufferSize failed");
    return -1;
  }
  hr = audioClient->GetService(IID_PPV_ARGS(captureClient.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    Error("GetService failed");
    return -1;
  }
  captureEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!captureEvent) {
    Error("CreateEvent failed");
    return -1;
  }
  silenceStopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!silenceStopEvent) {
    Error("Create Stop Event failed");
    return -1;
  }
  if (FAILED(audioClient->SetEventHandle(captureEvent.get()))) {
    Error("SetEventHandle failed");
    return -1;
  }
  return 0;
}

int WasapiEndpoint::OpenSilenceRenderer() {
  HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(renderAudioClient.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    Error("Activate audio client failed");
    return -1;
  }
  CoTaskMemPtr<WAVEFORMATEX> renderFormat;
  hr = renderAudioClient->GetMixFormat(InOut(renderFormat));
  if (FAILED(hr) || !renderFormat) {
    Error("GetMixFormat failed");
    return -1;
  }
  hr = renderAudioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                     kRenderBuffer, 0, renderFormat.get(), nullptr);
  if (FAILED(hr)) {
    Error("Audio inits failed");
    return -1;
  }
  if (FAILED(renderAudioClient->GetService(IID_PPV_ARGS(renderClient.ReleaseAndGetAddressOf())))) {
    Error("Audio get service failed");
    return -1;
  }
  renderEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!renderEvent) {
    Error("CreateEvent failed");
    return -1;
  }
  if (FAILED(renderAudioClient->SetEventHandle(renderEvent.get()))) {
    Error("SetEventHandle failed");
    return -1;
  }
  if (FAILED(renderAudioClient->GetBufferSize(&renderBufferFrames))) {
    Error("GetBufferSize failed");
    return -1;
  }
  BYTE* data = nullptr;
  if (FAILED(renderClient->GetBuffer(renderBufferFrames, &data))) {
    Error("GetBuffer failed");
    return -1;
  }
  if (FAILED(renderClient->ReleaseBuffer(renderBufferFrames, AUDCLNT_BUFFERFLAGS_SILENT))) {
    Error("ReleaseBuffer failed");
    return -1;
  }
  return 0;
}

int WasapiEndpoint::Start() {
  if (!audioClient || !captureClient) return -1;
  if (renderAudioClient && FAILED(renderAudioClient->Start())) {
    LOG(ERROR) << "Start render client failed";
    return -1;
  }
  if (audioClient->Start() != S_OK) {
    LOG(ERROR) << "capture client starts failed";
    if (renderAudioClient) renderAudioClient->Stop();
    return -1;
  }
  started = true;
  if (renderAudioClient) {
    ResetEvent(silenceStopEvent.get());
    silenceThread = std::thread(&WasapiEndpoint::SilenceLoop, this);
  }
  return 0;
}

void WasapiEndpoint::Stop() {
  if (silenceStopEvent) SetEvent(silenceStopEvent.get());
  if (silenceThread.joinable()) silenceThread.join();
  if (!started) return;
  started = false;
  if (audioClient) audioClient->Stop();
  if (renderAudioClient) renderAudioClient->Stop();
}

// Keeps the render buffer topped up with frames marked silent; nothing is
// written into them.
void WasapiEndpoint::SilenceLoop() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const HANDLE handles[2] = {silenceStopEvent.get(), renderEvent.get()};
  for (;;) {
    const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0 + 1) break;  // stop, or the wait itself failed
    UINT32 queued = 0;
    if (FAILED(renderAudioClient->GetCurrentPadding(&queued))) {
      LOG(ERROR) << "GetCurrentPadding failed";
      break;
    }
    // A full buffer needs nothing now; the next period asks again.
    if (queued >= renderBufferFrames) continue;
    const UINT32 frames = renderBufferFrames - queued;
    BYTE* data = nullptr;
    if (FAILED(renderClient->GetBuffer(frames, &data))) {
      LOG(ERROR) << "GetBuffer failed";
      break;
    }
    if (FAILED(renderClient->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT))) {
      LOG(ERROR) << "ReleaseBuffer failed";
      break;
    }
  }
  if (com == S_OK || com == S_FALSE) CoUninitialize();
}

void WasapiEndpoint::Release() {
  Stop();
  captureEvent.reset();
  renderEvent.reset();
  silenceStopEvent.reset();
  renderClient.Reset();
  renderAudioClient.Reset();
  captureClient.Reset();
  endpointVolume.Reset();
  audioClient.Reset();
  device.Reset();
  enumerator.Reset();
  mixFormat.reset();
  captureBufferFrames = 0;
  renderBufferFrames = 0;
  deviceId.clear();
}
