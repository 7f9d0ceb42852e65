#pragma once

#include <atomic>
#include <string>

#include "engine/watermarkstyle.h"

extern "C" {
#include <libavutil/rational.h>
}

class AudioCapturer;
class WindowCapturerInterface;

// What a recording session asks of the muxer.
struct MuxerParams {
  AVRational frameRate{25, 1};  // frames per second: 30000/1001 for "29.97"
  int outputWidth = 0;
  int outputHeight = 0;
  int quality = 100;        // 0..100, for the video encoder
  int channels = 2;
  int sampleRate = 44100;
  int sampleFormat = 8;     // AV_SAMPLE_FMT_FLTP
  int audioBitRate = 128000;
  WatermarkStyle watermark;  // no text: no watermark
  // Frames in which nothing changed are left out, a picture encoded at least
  // this often (microseconds); 0: every frame is encoded. Left at 0 until
  // recordings on a disk that fills up keep every fragment before the
  // failure with it.
  int64_t repeatUnchangedEvery = 500000;
};

// Turns one recording's sources into one file.
//
// Threads: every operation on the owner's (GUI) thread, in the order Init,
// Start, Pause/Resume any number of times, Stop, destruction.
class FileMuxer {
 public:
  virtual ~FileMuxer() = default;

  // Always 0; success shows as Start() succeeding.
  virtual int Init(const std::string& outputPath, WindowCapturerInterface* screen,
                   AudioCapturer** sources, int sourceCount, const MuxerParams& params) = 0;
  virtual int Start() = 0;
  virtual int Stop() = 0;
  virtual int Pause() = 0;
  virtual int Resume() = 0;
  virtual bool IsActive() { return running_; }
  virtual bool IsPaused() { return paused_; }

 protected:
  std::atomic<bool> initialized_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> offsetActive_{false};
  std::string outputPath_;
};
