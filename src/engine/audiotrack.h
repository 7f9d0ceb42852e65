#pragma once

// The recording's sound: one source through a resampling graph or two
// through a mixing one (each behind a gap filler that fills what a source
// skipped with silence), whose sink hands out AAC-sized frames; the packer
// stamps them (and pads the end), the encoder takes them by reference, and
// its packets go into the output.
//
// Threads: Init, Start, StopSources, StopFilter, Finish, StopEncoder,
// AddStats and destruction on the owner's thread; OnFrame (bound by Init
// as the sources' callback) on each source's capture thread; the filtered
// frames on the filter's worker; packets on the encoder's worker, which
// writes them into the output. Failures go to the callback given, on the
// thread that met them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/aacframepacker.h"
#include "engine/audiogapfiller.h"
#include "engine/filemuxer.h"
#include "engine/recordfailure.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

class AacEncoder;
class AudioCapturer;
class AudioMixer;
class Mp4Output;
class RecordingClock;
class filter_aresample;
struct MuxerStats;

class AudioTrack {
 public:
  using FailureFn = std::function<void(RecordFailure)>;
  // `accepting`: whether frames are taken (the recording runs).
  AudioTrack(Mp4Output* output, const RecordingClock* clock, const std::atomic<bool>* accepting,
             FailureFn onFailure);
  ~AudioTrack();

  // For the first one or two sources; binds their callbacks. `length`:
  // MuxerParams::length (nothing after it is taken). False when a stage
  // cannot be had.
  [[nodiscard]] bool Init(const MuxerParams& params, AudioCapturer** sources, int count, int64_t length);
  // The encoder, then the filter that feeds it; on a failure what started
  // is stopped again and false returned.
  [[nodiscard]] bool StartStages();
  // False when a source did not start (the others run).
  [[nodiscard]] bool StartSources();
  void StopSources();
  // Hands on what the filter's graph still holds.
  void StopFilter();
  // After StopFilter: the last partial AAC frame goes out padded with
  // silence, and silence carries the sound on to `videoEnd` (the end of the
  // video on the recording's timeline; INT64_MIN: none), so that both
  // streams end within one AAC frame of each other.
  void Finish(int64_t videoEnd);
  // Drains the encoder's queue into the file.
  void StopEncoder();
  void AddStats(MuxerStats* stats) const;

 private:
  void OnFrame(AVFrame* frame, int index);
  void OnFiltered(AVFrame* frame);
  void Queue(AVFrame* frame);
  void OnPacket(AVPacket* packet);

  Mp4Output* output_;
  const RecordingClock* clock_;
  const std::atomic<bool>* accepting_;
  FailureFn onFailure_;
  AVStream* stream_ = nullptr;
  std::unique_ptr<AacEncoder> encoder_;
  AVRational timeBase_{1, 44100};  // of the encoder's frames and packets
  std::vector<AudioCapturer*> sources_;
  std::unique_ptr<filter_aresample> resampler_;
  std::unique_ptr<AudioMixer> mixer_;
  AacFramePacker packer_;
  AudioGapFiller gapFillers_[2];
  int64_t length_ = 0;
  std::atomic<uint64_t> silenceSamples_{0};
  uint64_t dropsSeen_ = 0;            // the filter's worker only
  std::atomic<bool> failed_{false};  // the filter refused a source's frame
};
