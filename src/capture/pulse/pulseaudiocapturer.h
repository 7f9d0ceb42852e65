#pragma once

// Sound capture through the PulseAudio server (or PipeWire's pulse server).
// System sound (isInput false) is recorded from the monitor source of the
// default sink, the microphone (isInput true) from the default source.
//
// The capture thread runs its own connection to the server: it reads the
// record stream, follows changes of the default device (restarting on the
// new one with the same callbacks and index) and keeps the sample timeline
// continuous. It never lets the source fall silent in time: while the
// device is missing, stalled or being switched it delivers silent frames at
// real-time pace, so a mixer waiting on this input never stalls (a
// monitoring stream, which feeds only the level meters, gets no such
// silence: see SampleDelivery). A server
// that goes away is looked for again every second, and capture goes on
// when it is back.
//
// Frames: float32 interleaved at the format chosen by Init, which stays
// fixed for the life of the capture (the server converts whatever device is
// in use to it). pts = pkt_dts = time the first sample reached the device,
// microseconds of CaptureClockNow(); each frame starts where the
// previous one ended (see SampleTimeline).
//
// Threads: Init, Start, Stop and the destructor on the
// owner's thread; onFrame on the capture thread.

#include <memory>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "capture/audiocapturer.h"

class PulseConnection;
class PulseRecordStream;
class PulseDefaultWatcher;
class SampleTimeline;

class PulseAudioCapturer : public AudioCapturer {
 public:
  PulseAudioCapturer();
  ~PulseAudioCapturer() override;

  // Reads the device's rate and channel count and fixes the capture format
  // from them (48000 Hz stereo when the device cannot be reached). False
  // only when name or id is empty; a device that cannot be opened leaves
  // the capture silent, it does not fail Init.
  bool Init(const std::string& name, const std::string& id, bool isInput) override;
  AVRational GetTimeBase() override;

 private:
  // State of one run of the capture thread.
  struct Session;

  bool BeginCapture() override;
  void WakeCaptureThread() override;
  void EndCapture() override;
  void CaptureLoop() override;
  void ServiceConnection(Session& session, int64_t now);
  // Drops the connection; the source is silent until the next attempt.
  void GiveUp(Session& session, int64_t now);
  void OpenStream(Session& session, const std::string& source);
  void RestartOnDefault(Session& session);
  void WatchStream(Session& session);
  void DrainStream(Session& session, int64_t now);
  void PadSilence(Session& session, int64_t now);
  void ApplyFormat(uint32_t rate, int channelCount);

  AVChannelLayout layout_{};
  // Made by BeginCapture before the thread runs and destroyed by
  // EndCapture after it is joined; Stop reaches it only to wake the thread.
  std::unique_ptr<PulseConnection> connection_;
};
