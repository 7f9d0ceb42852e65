#pragma once

// One open WASAPI stream in shared mode on an audio endpoint: the capture
// stream of a microphone, or the loopback stream of a render endpoint with
// a second stream that keeps silence playing there (loopback only delivers
// while something plays), fed by its own thread.
//
// Threads: Open, Start, Stop and destruction on one thread at a time (the
// capturer's owner before and after capture, its capture thread in
// between); the packet calls on the capture thread; the silence thread
// runs between Start and Stop. The thread that opens must have COM
// initialised.

#include <windows.h>
#include <audioclient.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <atomic>
#include <string>
#include <thread>

#include "capture/win/wasapiformat.h"
#include "core/winhandle.h"

class WasapiEndpoint {
 public:
  WasapiEndpoint() = default;
  ~WasapiEndpoint();
  WasapiEndpoint(const WasapiEndpoint&) = delete;
  WasapiEndpoint& operator=(const WasapiEndpoint&) = delete;

  struct Options {
    bool isInput = false;  // microphone; else loopback of the render endpoint
    std::wstring id;       // empty: the default endpoint of that kind
    bool quiet = false;      // do not log failures (repeated attempts)
  };
  // 0, or -1 with everything released again.
  int Open(const Options& options);
  int Start();
  // Ends the silence thread and stops both streams; the device stays held
  // until destruction.
  void Stop();

  const WasapiSampleFormat& Format() const { return format_; }
  const std::wstring& DeviceId() const { return deviceId_; }
  HANDLE CaptureEvent() const { return captureEvent_.get(); }
  IAudioCaptureClient* Capture() const { return captureClient_.Get(); }

 private:
  int OpenStreams(const Options& options);
  int OpenSilenceRenderer();
  void SilenceLoop();
  void Release();
  void Error(const std::string& message);

  Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator_;
  Microsoft::WRL::ComPtr<IMMDevice> device_;
  Microsoft::WRL::ComPtr<IAudioClient> audioClient_;
  Microsoft::WRL::ComPtr<IAudioCaptureClient> captureClient_;
  Microsoft::WRL::ComPtr<IAudioEndpointVolume> endpointVolume_;
  Microsoft::WRL::ComPtr<IAudioClient> renderAudioClient_;
  Microsoft::WRL::ComPtr<IAudioRenderClient> renderClient_;
  CoTaskMemPtr<WAVEFORMATEX> mixFormat_;
  WasapiSampleFormat format_;
  std::wstring deviceId_;
  UINT32 captureBufferFrames_ = 0;
  UINT32 renderBufferFrames_ = 0;
  HandlePtr captureEvent_;
  HandlePtr renderEvent_;
  HandlePtr silenceStopEvent_;
  std::thread silenceThread_;
  bool started_ = false;
  bool quiet_ = false;
};
