#pragma once

// The recording's sound: one source through a resampling graph or two
// through a mixing one (each behind a gap filler that fills what a source
// skipped with silence), whose sink hands out AAC-sized frames to the mix's
// AacStream (packer, encoder, the file's track). With separate tracks asked
// for and two sources, each source's frames also go, by reference, through
// a resampling graph of their own into a track of their own.
//
// The mixer lays the microphone's samples one after the other from the
// time of the system sound's first sample on, whatever their own times say.
// So that the microphone keeps its time in the mix, its frames wait until
// the system sound's first sample is known; what it captured before that
// moment is left out, and a microphone that begins later gets silence up to
// its first sample. Its own track takes the same frames: all the tracks
// begin together, on one timeline.
//
// Threads: Init, Start, StopSources, StopFilter, Finish, StopEncoder,
// AddStats and destruction on the owner's thread; OnFrame (bound by Init
// as the sources' callback) on each source's capture thread; the filtered
// frames on the filters' workers; packets on the encoders' workers, which
// write them into the output. Failures go to the callback given, on the
// thread that met them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/avptr.h"
#include "engine/audiogapfiller.h"
#include "engine/filemuxer.h"
#include "engine/recordfailure.h"

extern "C" {
#include <libavutil/frame.h>
}

class AacStream;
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
  // The encoders, then the filters that feed them; on a failure what
  // started is stopped again and false returned.
  [[nodiscard]] bool StartStages();
  // False when a source did not start (the others run).
  [[nodiscard]] bool StartSources();
  void StopSources();
  // Hands on what the filters' graphs still hold.
  void StopFilter();
  // After StopFilter: the last partial AAC frame of each track goes out
  // padded with silence, and silence carries the sound on to `videoEnd`
  // (the end of the video on the recording's timeline; INT64_MIN: none),
  // so that all streams end within one AAC frame of each other; the sound
  // tracks end on the same frame.
  void Finish(int64_t videoEnd);
  // Drains the encoders' queues into the file.
  void StopEncoder();
  // The figures of the mix (the recording's sound).
  void AddStats(MuxerStats* stats) const;

 private:
  // One source's own track.
  struct SourceTrack {
    std::unique_ptr<filter_aresample> resampler;
    std::unique_ptr<AacStream> stream;
  };

  bool InitSourceTrack(const MuxerParams& params, int index, const std::string& title);
  void OnFrame(AVFrame* frame, int index);
  // The frame (gap filled) to the filters, the microphone's in step with
  // the system sound's start (alignMutex_).
  bool Feed(AVFrame* frame, int index);
  // Under alignMutex_, once the start is known: a microphone frame.
  bool FeedMicrophoneLocked(AVFrame* frame);
  // The frame to the mix and, with separate tracks, to the source's own
  // track.
  bool Deliver(AVFrame* frame, int index);
  void Fail();

  Mp4Output* output_;
  const RecordingClock* clock_;
  const std::atomic<bool>* accepting_;
  FailureFn onFailure_;
  std::vector<AudioCapturer*> sources_;
  std::unique_ptr<AacStream> mix_;
  std::unique_ptr<filter_aresample> resampler_;
  std::unique_ptr<AudioMixer> mixer_;
  std::vector<SourceTrack> sourceTracks_;  // empty, or one per source
  AudioGapFiller gapFillers_[2];
  AvFramePtr shared_[2];  // a reference to the frame being fed, per source (alignMutex_)
  int64_t length_ = 0;
  std::atomic<uint64_t> silenceSamples_{0};
  std::atomic<bool> failed_{false};  // a filter refused a source's frame

  // The microphone in step with the system sound (guarded by alignMutex_).
  std::mutex alignMutex_;
  int64_t origin_ = INT64_MIN;     // the system sound's first sample
  bool microphoneBegun_ = false;   // its first frame went on
  std::vector<AvFramePtr> held_;   // its frames before the origin is known
  AudioGapFiller lead_;            // its silence up to a late first sample
};
