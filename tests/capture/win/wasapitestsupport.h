#pragma once

// Helpers for the WASAPI capture tests: checks of delivered frames,
// endpoints found by their friendly names, a tone player on a sink of the
// sound server, the system's default audio devices as Wine keeps them, and
// Unix commands run from under Wine.

#include <windows.h>
#include <mmdeviceapi.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capture/audiotestsupport.h"

class AudioCapturer;

// Every frame went to the right callback in the capture's format, the
// frames follow each other without gaps and arrive close to their time.
void ExpectHealthyFrames(const FrameCollector& collector, const AudioCapturer& capturer, int index);
// The delivered timeline covers the run from Start to stoppedAt, so the
// samples came at real-time pace. Returns the samples per second of
// running time.
double ExpectRunCovered(const FrameCollector& collector, AudioCapturer& capturer, int64_t stoppedAt);

// Polls until done() holds or the time is up; done()'s last answer.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);
// Waits (up to 8 s) until the last 200 ms captured carry the tone at 0.4 or
// more: a capture stream newly opened on an idle device of the test's
// sound server starts delivering only after a while (0.2 to 2 s here).
// Prints how long it took.
bool WaitForToneInCapture(const FrameCollector& collector, const AudioCapturer& capturer, double frequency);

// Level of the tone in [from, to) as the median over 100 ms slices: a
// timeline correction (a few samples dropped or added, which shifts the
// tone's phase) costs one slice, not the whole window.
double MedianToneLevel(const FrameCollector& collector, int rate, double frequency, int64_t from, int64_t to,
                       int channel = 0);

bool RunningUnderWine();

// Id of the active endpoint of this direction with this friendly name;
// empty when there is none.
std::wstring FindEndpoint(EDataFlow flow, const std::wstring& friendlyName);
// Id of the default endpoint of this direction and role; empty when none.
std::wstring DefaultEndpoint(EDataFlow flow, ERole role);

// Plays a sine tone into a sink of the test desktop's sound server with
// paplay, started from under Wine (the sound server buffers two seconds for
// it, so a busy machine leaves no holes in the tone, which a Wine program
// playing through WASAPI cannot promise). 30 s of tone at most.
class UnixTonePlayer {
 public:
  UnixTonePlayer(std::string sink, double frequency, float amplitude);
  ~UnixTonePlayer();

  bool Start();
  void Stop();

 private:
  std::string sink_;
  double frequency_;
  float amplitude_;
  std::string file_;  // Unix path of the tone
  std::string pid_;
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

// Null sinks added to the test desktop's sound server for one test
// program, before its first use of the audio service (Wine lists the
// server's devices once per process, at that point), and removed when it
// ends. Under Wine only; register with testing::AddGlobalTestEnvironment.
// Each sink is a render endpoint named after its description and a capture
// endpoint "Monitor of " + description.
class ExtraSinks : public testing::Environment {
 public:
  struct Sink {
    std::string name;
    int rate;
    int channels;
    std::string description;
    std::string module;  // index of the loaded module; empty when not there
  };

  explicit ExtraSinks(std::vector<Sink> sinks) : sinks_(std::move(sinks)) {}
  void SetUp() override;
  void TearDown() override;
  bool Present(const std::string& name) const;
  // Takes one sink away from the server, or brings it back.
  bool Remove(const std::string& name);
  bool AddBack(const std::string& name);

 private:
  static bool Load(Sink& sink);
  Sink* Find(const std::string& name);

  std::vector<Sink> sinks_;
};

// Runs a Unix shell command line from under Wine and waits for it (up to
// 20 s); its standard output and error, trimmed. ok is false when it did
// not run to its end.
std::string RunUnixShell(const std::string& command, bool* ok = nullptr);
