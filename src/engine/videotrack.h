#pragma once

// The recording's video: the screen's frames placed on the frame grid,
// converted (and watermarked) into the encoder's queue, encoded, and the
// packets written into the output. Applies the frame policy: at a constant
// rate every slot gets a picture (a missed one repeats the picture
// before); at a variable rate unchanged frames are left out.
//
// Without a watermark the converter writes straight into the room the
// encoder's queue hands out, and that picture stays the kept one
// (KeptPicture): the next frame's room first gets what it lacks of it, then
// only the changed rectangles are converted.
//
// Threads: Init, Start, Close, Stop, AddStats and destruction on the
// owner's thread; OnFrame (bound by Init as the screen's callback) on the
// screen's capture thread, between Start and Stop of the screen; packets
// come on the encoder's worker and go into the output there. Failures go
// to the callback given, on the thread that met them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/filemuxer.h"
#include "engine/recordfailure.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

class FrameGrid;
class KeptPicture;
class Mp4Output;
class RecordingClock;
class SwsHelper;
class UnchangedFrames;
class VideoEncoderInterface;
class WatermarkMaker;
class WindowCapturerInterface;
struct FrameDamage;
struct MuxerStats;

class VideoTrack {
 public:
  using FailureFn = std::function<void(RecordFailure)>;
  // `accepting`: whether frames are taken (the recording runs).
  VideoTrack(Mp4Output* output, const RecordingClock* clock, const std::atomic<bool>* accepting,
             FailureFn onFailure);
  ~VideoTrack();

  // The encoder, the converter, the watermark and the file's stream; binds
  // the screen's callbacks. False when one cannot be had (the failure, when
  // it is closer than the encoder's, is reported).
  [[nodiscard]] bool Init(const MuxerParams& params, WindowCapturerInterface* screen);
  // The encoder's worker; false when it did not start.
  [[nodiscard]] bool StartEncoder();
  // False when the screen did not start.
  [[nodiscard]] bool StartScreen();
  void StopScreen();
  // After the screen has stopped: the last picture lasts until the stop
  // (capture clock).
  void Close(int64_t stoppedAt);
  // Drains the encoder's queue and flushes it into the file.
  void StopEncoder();
  // The end of the video on the recording's timeline, once closed
  // (INT64_MIN before, or when it was not).
  int64_t End() const { return end_; }
  void AddStats(MuxerStats* stats) const;
  // Restarts the frame grid after a pause.
  void Reanchor();

 private:
  // damage: what changed since the frame before, null when not known.
  void OnFrame(AVFrame* frame, const FrameDamage* damage);
  void OnPacket(AVPacket* packet);
  void RepeatKeptUntil(int64_t slot);
  bool QueueConverted(const AVFrame* frame, const FrameDamage* changes);
  bool EncodeWatermarked(const AVFrame* frame);
  bool PushVideo(const AVFrame* picture, const AVFrame* timing);

  Mp4Output* output_;
  const RecordingClock* clock_;
  const std::atomic<bool>* accepting_;
  FailureFn onFailure_;
  AVStream* stream_ = nullptr;
  WindowCapturerInterface* screen_ = nullptr;
  std::unique_ptr<VideoEncoderInterface> encoder_;
  AVRational timeBase_{1, 1000000};  // of the encoder's frames and packets
  std::unique_ptr<SwsHelper> sws_;
  std::unique_ptr<WatermarkMaker> watermark_;
  std::unique_ptr<KeptPicture> kept_;  // the converted screen, in the encoder's queue
  std::unique_ptr<UnchangedFrames> unchanged_;
  std::unique_ptr<FrameGrid> grid_;
  AVRational frameDuration_{1, 25};
  bool constantRate_ = true;  // every slot of the grid gets a picture
  int64_t length_ = 0;        // MuxerParams::length
  int64_t filledSlot_ = -1;   // the last slot number with a picture queued
  std::atomic<uint64_t> repeated_{0};
  std::atomic<uint64_t> gridDrops_{0};
  int64_t end_ = INT64_MIN;
};
