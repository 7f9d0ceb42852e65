#pragma once

// One AAC track of the recording's file: filtered frames of any length are
// packed into AAC frames (stamped, the end padded), which the encoder takes
// by reference; its packets go into the output.
//
// Threads: Init, StartEncoder, Finish, StopEncoder, AddStats and
// destruction on the owner's thread; Push on the filter's worker that
// feeds the track; packets on the encoder's worker. Failures go to the
// callback given, on the thread that met them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/aacframepacker.h"
#include "engine/filemuxer.h"
#include "engine/recordfailure.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

class AacEncoder;
class Mp4Output;
class RecordingClock;
struct MuxerStats;

class AacStream {
 public:
  using FailureFn = std::function<void(RecordFailure)>;
  AacStream(Mp4Output* output, const RecordingClock* clock, FailureFn onFailure);
  ~AacStream();

  // The encoder and the file's stream, described as MuxerParams asks.
  // MP4 keeps the name in the track's handler; `language`: ISO 639-2
  // ("chi", "eng"), empty for none; `isDefault`: the track players pick.
  [[nodiscard]] bool Init(const MuxerParams& params, const std::string& title, const std::string& language,
                          bool isDefault);
  // Samples per channel in one AAC frame, and the unit of the frames'
  // pts (1 / sample rate); valid after Init.
  int FrameSize() const;
  AVRational TimeBase() const { return timeBase_; }

  [[nodiscard]] bool StartEncoder();
  // A filtered frame (pts in TimeBase()), by reference.
  void Push(const AVFrame* frame);
  // After the filter stopped: the last partial AAC frame goes out padded
  // with silence, and silence carries the sound on to `end` (TimeBase();
  // AV_NOPTS_VALUE: none).
  void Finish(int64_t end);
  // Just after the last sample handed to the encoder (TimeBase());
  // AV_NOPTS_VALUE before the first.
  int64_t EndPts() const { return packer_.EndPts(); }
  // Drains the encoder's queue into the file.
  void StopEncoder();
  // The counters of this track.
  void AddStats(MuxerStats* stats) const;

 private:
  void Queue(AVFrame* frame);
  void OnPacket(AVPacket* packet);

  Mp4Output* output_;
  const RecordingClock* clock_;
  FailureFn onFailure_;
  AVStream* stream_ = nullptr;
  std::unique_ptr<AacEncoder> encoder_;
  AVRational timeBase_{1, 44100};
  AacFramePacker packer_;
  uint64_t dropsSeen_ = 0;  // the filter's worker only
};
