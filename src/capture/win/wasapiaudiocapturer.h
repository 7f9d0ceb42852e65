#pragma once

// Sound capture through WASAPI in shared mode. System sound (isInput
// false) is the loopback of the default console render endpoint, kept
// delivering by a silent stream played on the same endpoint; the
// microphone (isInput true) is the default console capture endpoint, the
// one GetDefaultMicrophone names.
//
// Init opens the device and fixes the capture format from its mix format;
// that format stays for the life of the capture: a device opened later (a
// new default, a device that came back) is converted to it. The capture
// thread hands out every packet and keeps the timeline continuous: packets
// are placed by the device's clock, and what the device does not deliver
// (a glitch, a stall, a lost device, the moment of a device switch) is
// handed out as silence at real-time pace, so the source is as long as the
// recording. Default-device changes are followed on the capture thread
// (at most one restart per 300 ms, ending on the latest default); a lost
// device is looked for again every second.
//
// Frames: float32 interleaved; pts = pkt_dts = time of the first sample,
// microseconds of CaptureClockNow(); each frame starts where the one
// before ended.
//
// Threads: Init, Start, Stop and the destructor on the
// owner's thread (the one that constructed it); onFrame on the capture
// thread; SetDefaultDevice on the audio service's notification thread.

#include <windows.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "capture/audiocapturer.h"
#include "capture/win/wasapiformat.h"
#include "core/winhandle.h"

class SampleConverter;
class WASAPINotify;
class WasapiEndpoint;

class WASAPIAudioCapturer : public AudioCapturer {
 public:
  WASAPIAudioCapturer();
  ~WASAPIAudioCapturer() override;

  bool Init(const std::string& name, const std::string& id, bool isInput) override;
  AVRational GetTimeBase() override;

  // A default endpoint changed (flow, role); restarts capture when it is
  // this capturer's kind.
  void SetDefaultDevice(EDataFlow flow, ERole role);

  // Restarts done after default-device changes, for statistics.
  std::atomic<int> restarts{0};

 private:
  struct Session;

  int OpenDevice();
  void ReleaseDevice();
  void ApplyMixFormat(const WasapiSampleFormat& format);
  void RegisterNotifications();
  void UnregisterNotifications();

  bool BeginCapture() override;
  void WakeCaptureThread() override;
  void EndCapture() override;
  void CaptureLoop() override;
  void ServiceDevice(Session& session, int64_t now);
  void RestartCapture(Session& session);
  bool ReopenDevice(Session& session, bool quiet);
  void DropDevice(Session& session);
  int DrainPackets(Session& session);
  void DeliverPacket(Session& session, const uint8_t* data, int frames, int64_t measuredPts);
  void PadSilence(Session& session, int64_t now);

  bool comInitialized_ = false;
  bool comUsable_ = false;
  DWORD comThread_ = 0;
  bool useDefaultDevice_ = false;
  std::atomic<uint64_t> lastResetTick_{0};
  // Set by a default-device change, taken by the capture thread.
  std::atomic<bool> restartPending_{false};
  HandlePtr stopEvent_;     // manual reset, set by Stop
  HandlePtr restartEvent_;  // auto reset, set by a default-device change
  WasapiSampleFormat captureFormat_;
  AVChannelLayout layout_{};
  // Opened by Init on the owner's thread; while capture runs only the
  // capture thread touches it (and replaces it on a restart); released by
  // the capture thread when it ends, or by Stop.
  std::unique_ptr<WasapiEndpoint> endpoint_;
  Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator_;
  Microsoft::WRL::ComPtr<WASAPINotify> notifier_;
};
