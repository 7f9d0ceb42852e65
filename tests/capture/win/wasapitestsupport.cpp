#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapitestsupport.h"

#include <audioclient.h>
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ks.h>
#include <ksmedia.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "capture/audiocapturer.h"

using Microsoft::WRL::ComPtr;

namespace {

const double kPi = 3.14159265358979323846;
// A second of tone queued (100 ns units): a player thread held up on a busy
// machine must not leave holes in the tone.
const REFERENCE_TIME kPlayBuffer = 10000000;
const wchar_t kWineDriverKey[] = L"Software\\Wine\\Drivers\\winepulse.drv";

// COM for the calling thread while it lives.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

std::wstring FriendlyName(IMMDevice* device) {
  ComPtr<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) return L"";
  PROPVARIANT value;
  PropVariantInit(&value);
  std::wstring name;
  if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR) name = value.pwszVal;
  PropVariantClear(&value);
  return name;
}

std::wstring DeviceId(IMMDevice* device) {
  LPWSTR id = nullptr;
  if (FAILED(device->GetId(&id)) || id == nullptr) return L"";
  std::wstring result(id);
  CoTaskMemFree(id);
  return result;
}

ComPtr<IMMDeviceEnumerator> Enumerator() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator));
  return enumerator;
}

}  // namespace

void ExpectHealthyFrames(const FrameCollector& collector, const AudioCapturer& capturer, int index) {
  const std::vector<CapturedFrame> frames = collector.Frames();
  ASSERT_FALSE(frames.empty());
  for (const CapturedFrame& frame : frames) {
    ASSERT_EQ(frame.index, index);
    ASSERT_EQ(frame.format, AV_SAMPLE_FMT_FLT);
    ASSERT_EQ(frame.sampleRate, capturer.sampleRate);
    ASSERT_EQ(frame.channels, capturer.channels);
    ASSERT_TRUE(frame.sameFrame);
    const int64_t end = frame.pts + int64_t{frame.samples} * 1000000 / capturer.sampleRate;
    // Not from the future beyond what the device holds, never far behind.
    ASSERT_LT(end - frame.received, 100000) << "pts " << frame.pts;
    ASSERT_LT(frame.received - end, 600000) << "pts " << frame.pts;
  }
  EXPECT_LE(collector.MaxDiscontinuity(), 2);
  EXPECT_EQ(capturer.samplesDelivered.load(), collector.TotalSamples());
}

double ExpectRunCovered(const FrameCollector& collector, AudioCapturer& capturer, int64_t stoppedAt) {
  const std::vector<CapturedFrame> frames = collector.Frames();
  EXPECT_FALSE(frames.empty());
  if (frames.empty()) return 0;
  EXPECT_NEAR(static_cast<double>(frames.front().pts - capturer.GetStartTime()), 0.0, 200000.0);
  const int64_t end = frames.back().pts + int64_t{frames.back().samples} * 1000000 / capturer.sampleRate;
  EXPECT_LT(stoppedAt - end, 400000);
  const double seconds = static_cast<double>(end - frames.front().pts) / 1e6;
  EXPECT_NEAR(static_cast<double>(collector.TotalSamples()), seconds * capturer.sampleRate,
              capturer.sampleRate * 0.001);
  return static_cast<double>(collector.TotalSamples()) * 1e6 /
         static_cast<double>(stoppedAt - capturer.GetStartTime());
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const int64_t deadline = NowUs() + int64_t{timeoutMs} * 1000;
  while (NowUs() < deadline) {
    if (done()) return true;
    SleepMs(5);
  }
  return done();
}

bool WaitForToneInCapture(const FrameCollector& collector, const AudioCapturer& capturer, double frequency) {
  const int64_t from = NowUs();
  const bool heard = WaitFor(
      [&] {
        const int64_t last = collector.LastPts();
        return ToneAmplitude(collector.Samples(last - 200000, last), capturer.sampleRate, frequency) > 0.4;
      },
      8000);
  std::cout << frequency << " Hz " << (heard ? "heard" : "not heard") << " after " << (NowUs() - from) / 1000
            << " ms" << std::endl;
  return heard;
}

double MedianToneLevel(const FrameCollector& collector, int rate, double frequency, int64_t from, int64_t to,
                       int channel) {
  std::vector<double> levels;
  for (int64_t t = from; t + 100000 <= to; t += 100000) {
    levels.push_back(ToneAmplitude(collector.Samples(t, t + 100000, channel), rate, frequency));
  }
  if (levels.empty()) return 0;
  std::sort(levels.begin(), levels.end());
  return levels[levels.size() / 2];
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring FindEndpoint(EDataFlow flow, const std::wstring& friendlyName) {
  ComScope com;
  ComPtr<IMMDeviceEnumerator> enumerator = Enumerator();
  ComPtr<IMMDeviceCollection> collection;
  UINT count = 0;
  if (!enumerator || FAILED(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection)) ||
      FAILED(collection->GetCount(&count))) {
    return L"";
  }
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (SUCCEEDED(collection->Item(i, &device)) && FriendlyName(device.Get()) == friendlyName) {
      return DeviceId(device.Get());
    }
  }
  return L"";
}

std::wstring DefaultEndpoint(EDataFlow flow, ERole role) {
  ComScope com;
  ComPtr<IMMDeviceEnumerator> enumerator = Enumerator();
  ComPtr<IMMDevice> device;
  if (!enumerator || FAILED(enumerator->GetDefaultAudioEndpoint(flow, role, &device))) return L"";
  return DeviceId(device.Get());
}

WasapiTonePlayer::WasapiTonePlayer(std::wstring endpointName, double frequency, float amplitude)
    : endpointName_(std::move(endpointName)), frequency_(frequency), amplitude_(amplitude) {}

WasapiTonePlayer::~WasapiTonePlayer() { Stop(); }

bool WasapiTonePlayer::Start() {
  running_ = true;
  opened_ = 0;
  thread_ = std::thread(&WasapiTonePlayer::Run, this);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (opened_ == 0 && std::chrono::steady_clock::now() < deadline) Sleep(5);
  return opened_ == 1;
}

void WasapiTonePlayer::Stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

bool WasapiTonePlayer::WaitUntilFlowing(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (rate_ > 0 && played_ >= static_cast<uint64_t>(rate_ / 10)) return true;
    Sleep(5);
  }
  return false;
}

void WasapiTonePlayer::Run() {
  ComScope com;
  ComPtr<IMMDeviceEnumerator> enumerator = Enumerator();
  const std::wstring id = FindEndpoint(eRender, endpointName_);
  ComPtr<IMMDevice> device;
  ComPtr<IAudioClient> client;
  ComPtr<IAudioRenderClient> render;
  ComPtr<IAudioClock> clock;
  WAVEFORMATEX* format = nullptr;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  bool ok = enumerator && !id.empty() && SUCCEEDED(enumerator->GetDevice(id.c_str(), &device)) &&
            SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                       reinterpret_cast<void**>(client.GetAddressOf()))) &&
            SUCCEEDED(client->GetMixFormat(&format));
  ok = ok && format->wBitsPerSample == 32 &&
       (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
        (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
         IsEqualGUID(reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format)->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)));
  ok = ok &&
       SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, kPlayBuffer, 0,
                                    format, nullptr)) &&
       SUCCEEDED(client->SetEventHandle(event)) && SUCCEEDED(client->GetService(IID_PPV_ARGS(&render))) &&
       SUCCEEDED(client->GetService(IID_PPV_ARGS(&clock)));
  UINT32 bufferFrames = 0;
  ok = ok && SUCCEEDED(client->GetBufferSize(&bufferFrames));
  if (!ok) {
    if (format != nullptr) CoTaskMemFree(format);
    CloseHandle(event);
    opened_ = -1;
    return;
  }
  rate_ = static_cast<int>(format->nSamplesPerSec);
  const int channels = format->nChannels;
  CoTaskMemFree(format);
  uint64_t written = 0;
  UINT64 clockFrequency = 1;
  clock->GetFrequency(&clockFrequency);
  bool started = false;
  opened_ = 1;
  while (running_) {
    UINT32 padding = 0;
    if (FAILED(client->GetCurrentPadding(&padding))) break;
    const UINT32 frames = bufferFrames - padding;
    BYTE* data = nullptr;
    if (frames > 0 && SUCCEEDED(render->GetBuffer(frames, &data))) {
      float* out = reinterpret_cast<float*>(data);
      for (UINT32 i = 0; i < frames; ++i, ++written) {
        const float value = amplitude_ * static_cast<float>(std::cos(2 * kPi * frequency_ * written / rate_));
        for (int c = 0; c < channels; ++c) *out++ = value;
      }
      render->ReleaseBuffer(frames, 0);
    }
    if (!started) started = SUCCEEDED(client->Start());
    UINT64 position = 0;
    if (SUCCEEDED(clock->GetPosition(&position, nullptr))) played_ = position * rate_ / clockFrequency;
    WaitForSingleObject(event, 50);
  }
  client->Stop();
  CloseHandle(event);
}

WineDefaultDevices::~WineDefaultDevices() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kWineDriverKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->existed) {
      RegSetValueExW(key, it->value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(it->data.c_str()),
                     static_cast<DWORD>((it->data.size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteValueW(key, it->value.c_str());
    }
  }
  RegCloseKey(key);
}

bool WineDefaultDevices::Set(const std::wstring& value, const std::wstring& endpointId) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kWineDriverKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  Saved saved{value, false, L""};
  wchar_t data[512];
  DWORD size = sizeof(data);
  DWORD type = 0;
  if (RegQueryValueExW(key, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    saved.existed = true;
    saved.data.assign(data, size / sizeof(wchar_t));
    while (!saved.data.empty() && saved.data.back() == L'\0') saved.data.pop_back();
  }
  saved_.push_back(saved);
  const bool ok = RegSetValueExW(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(endpointId.c_str()),
                                 static_cast<DWORD>((endpointId.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

void ExtraSinks::SetUp() {
  if (!RunningUnderWine()) return;
  for (Sink& sink : sinks_) {
    if (!Load(sink)) std::cout << "could not add the sink " << sink.name << std::endl;
  }
}

void ExtraSinks::TearDown() {
  for (Sink& sink : sinks_) Remove(sink.name);
}

bool ExtraSinks::Load(Sink& sink) {
  bool ok = false;
  const std::string module = RunUnixShell("pactl load-module module-null-sink sink_name=" + sink.name +
                                              " rate=" + std::to_string(sink.rate) + " channels=" +
                                              std::to_string(sink.channels) +
                                              " sink_properties=device.description=" + sink.description,
                                          &ok);
  if (!ok || module.empty() || module.find_first_not_of("0123456789") != std::string::npos) return false;
  sink.module = module;
  return true;
}

ExtraSinks::Sink* ExtraSinks::Find(const std::string& name) {
  for (Sink& sink : sinks_) {
    if (sink.name == name) return &sink;
  }
  return nullptr;
}

bool ExtraSinks::Present(const std::string& name) const {
  for (const Sink& sink : sinks_) {
    if (sink.name == name) return !sink.module.empty();
  }
  return false;
}

bool ExtraSinks::Remove(const std::string& name) {
  Sink* sink = Find(name);
  if (sink == nullptr || sink->module.empty()) return false;
  bool ok = false;
  RunUnixShell("pactl unload-module " + sink->module, &ok);
  sink->module.clear();
  return ok;
}

bool ExtraSinks::AddBack(const std::string& name) {
  Sink* sink = Find(name);
  return sink != nullptr && sink->module.empty() && Load(*sink);
}

std::string RunUnixShell(const std::string& command, bool* ok) {
  static std::atomic<int> counter{0};
  const std::string unixPath = "/tmp/quillon-wasapi-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(counter++) + ".txt";
  const std::string windowsPath = "Z:" + unixPath;
  // The command goes in a script, so that no quoting stands between it and
  // the shell. start does not wait for a Unix program: the output file
  // appears, whole, when the command is done.
  {
    std::ofstream script("Z:" + unixPath + ".sh", std::ios::binary);
    script << "(" << command << ") > " << unixPath << ".part 2>&1\nmv " << unixPath << ".part " << unixPath
           << "\nrm -f " << unixPath << ".sh\n";
  }
  const std::string line = "start.exe /unix /bin/sh " + unixPath + ".sh";
  std::wstring wide(line.begin(), line.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  bool ran = CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &process) != 0;
  if (ran) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (GetFileAttributesA(windowsPath.c_str()) == INVALID_FILE_ATTRIBUTES &&
           std::chrono::steady_clock::now() < deadline) {
      Sleep(10);
    }
    ran = GetFileAttributesA(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::string output;
  if (ran) {
    std::ifstream file(windowsPath);
    std::stringstream text;
    text << file.rdbuf();
    file.close();
    DeleteFileA(windowsPath.c_str());
    output = text.str();
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) output.pop_back();
  if (ok != nullptr) *ok = ran;
  return output;
}
