#pragma once

// Helpers for the WASAPI capture tests: checks of delivered frames,
// endpoints found by their friendly names, a tone player on a render
// endpoint, the system's default audio devices as Wine keeps them, and Unix
// commands run from under Wine.

#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/audiotestsupport.h"

class AudioCapturer;

// Every frame went to the right callback in the capture's format, the
// frames follow each other without gaps and arrive close to their time.
void ExpectHealthyFrames(const FrameCollector& collector, const AudioCapturer& capturer, int index);
// The delivered timeline covers the run from Start to stoppedAt, so the
// samples came at real-time pace. Returns the samples per second of
// running time.
double ExpectRunCovered(const FrameCollector& collector, AudioCapturer& capturer, int64_t stoppedAt);

bool RunningUnderWine();

// Id of the active endpoint of this direction with this friendly name;
// empty when there is none.
std::wstring FindEndpoint(EDataFlow flow, const std::wstring& friendlyName);
// Id of the default endpoint of this direction and role; empty when none.
std::wstring DefaultEndpoint(EDataFlow flow, ERole role);

// Plays a sine tone through WASAPI (shared mode) on a render endpoint,
// from its own thread. The tone starts at its peak.
class WasapiTonePlayer {
 public:
  WasapiTonePlayer(std::wstring endpointName, double frequency, float amplitude);
  ~WasapiTonePlayer();

  // False when the endpoint cannot be opened or its mix format is not
  // float.
  bool Start();
  void Stop();
  // Waits until the endpoint has consumed 100 ms of the tone.
  bool WaitUntilFlowing(int timeoutMs = 5000);

 private:
  void Run();

  std::wstring endpointName_;
  double frequency_;
  float amplitude_;
  std::atomic<bool> running_{false};
  std::atomic<int> opened_{0};  // 0 pending, 1 open, -1 failed
  std::atomic<uint64_t> played_{0};
  int rate_ = 0;
  std::thread thread_;
};

// Wine's default audio devices: the values of its audio settings
// ("DefaultOutput", "DefaultInput", "DefaultVoiceOutput",
// "DefaultVoiceInput" under HKCU\Software\Wine\Drivers\winepulse.drv; no
// value: the sound server's default). Wine tells registered clients about
// a change through OnDefaultDeviceChanged. Every value set is put back as
// it was when the object goes.
class WineDefaultDevices {
 public:
  ~WineDefaultDevices();
  bool Set(const std::wstring& value, const std::wstring& endpointId);

 private:
  struct Saved {
    std::wstring value;
    bool existed;
    std::wstring data;
  };
  std::vector<Saved> saved_;
};

// Runs a Unix shell command line from under Wine and waits for it (up to
// 20 s); its standard output and error, trimmed. ok is false when it did
// not run to its end.
std::string RunUnixShell(const std::string& command, bool* ok = nullptr);
