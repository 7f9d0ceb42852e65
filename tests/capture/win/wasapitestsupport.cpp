#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapitestsupport.h"

#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "capture/audiocapturer.h"

using Microsoft::WRL::ComPtr;

namespace {

const double kPi = 3.14159265358979323846;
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

UnixTonePlayer::UnixTonePlayer(std::string sink, double frequency, float amplitude)
    : sink_(std::move(sink)), frequency_(frequency), amplitude_(amplitude) {}

UnixTonePlayer::~UnixTonePlayer() { Stop(); }

bool UnixTonePlayer::Start() {
  static std::atomic<int> counter{0};
  const int rate = 48000;
  const int channels = 2;
  const uint32_t frames = 30 * rate;
  file_ = "/tmp/quillon-wasapi-tone-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) +
          ".wav";
  std::ofstream wav("Z:" + file_, std::ios::binary);
  auto put32 = [&](uint32_t value) { wav.write(reinterpret_cast<const char*>(&value), 4); };
  auto put16 = [&](uint16_t value) { wav.write(reinterpret_cast<const char*>(&value), 2); };
  const uint32_t dataBytes = frames * channels * 2;
  wav.write("RIFF", 4);
  put32(36 + dataBytes);
  wav.write("WAVEfmt ", 8);
  put32(16);
  put16(1);  // PCM
  put16(channels);
  put32(rate);
  put32(rate * channels * 2);
  put16(channels * 2);
  put16(16);
  wav.write("data", 4);
  put32(dataBytes);
  std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
  for (uint32_t i = 0; i < frames; ++i) {
    const double value = amplitude_ * std::cos(2 * kPi * frequency_ * i / rate);
    const auto sample = static_cast<int16_t>(std::lround(value * 32767));
    for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(i) * channels + c] = sample;
  }
  wav.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  wav.close();
  if (!wav) return false;
  bool ok = false;
  pid_ = RunUnixShell("paplay -d " + sink_ + " " + file_ + " >/dev/null 2>&1 & echo $!", &ok);
  if (!ok || pid_.empty() || pid_.find_first_not_of("0123456789") != std::string::npos) {
    pid_.clear();
    return false;
  }
  return true;
}

void UnixTonePlayer::Stop() {
  if (!pid_.empty()) RunUnixShell("kill " + pid_);
  pid_.clear();
  if (!file_.empty()) DeleteFileA(("Z:" + file_).c_str());
  file_.clear();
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
  bool ran = false;
  // Starting a process now and then fails at once on a busy machine: try
  // again a few times.
  for (int attempt = 0; attempt < 5 && !ran; ++attempt) {
    if (attempt > 0) Sleep(200);
    ran = CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                         &process) != 0;
    if (!ran) std::cout << "cannot start " << line << ": error " << GetLastError() << std::endl;
  }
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
