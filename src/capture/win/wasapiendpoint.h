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

  const WasapiSampleFormat& Format() const { return format; }
  const std::wstring& DeviceId() const { return deviceId; }
  HANDLE CaptureEvent() const { return captureEvent.get(); }
  IAudioCaptureClient* Capture() const { return captureClient.Get(); }

 private:
  int OpenStreams(const Options& options);
  int OpenSilenceRenderer();
  void SilenceLoop();
  void Release();
  void Error(const std::string& message);

  Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator;
  Microsoft::WRL::ComPtr<IMMDevice> device;
  Microsoft::WRL::ComPtr<IAudioClient> audioClient;
  Microsoft::WRL::ComPtr<IAudioCaptureClient> captureClient;
  Microsoft::WRL::ComPtr<IAudioEndpointVolume> endpointVolume;
  Microsoft::WRL::ComPtr<IAudioClient> renderAudioClient;
  Microsoft::WRL::ComPtr<IAudioRenderClient> renderClient;
  CoTaskMemPtr<WAVEFORMATEX> mixFormat;
  WasapiSampleFormat format;
  std::wstring deviceId;
  UINT32 captureBufferFrames = 0;
  UINT32 renderBufferFrames = 0;
  HandlePtr captureEvent;
  HandlePtr renderEvent;
  HandlePtr silenceStopEvent;
  std::thread silenceThread;
  bool started = false;
  bool quiet = false;
};
