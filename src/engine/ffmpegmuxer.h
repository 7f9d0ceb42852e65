#pragma once

// The recording pipeline, where its parts meet: the file (Mp4Output), the
// recording's timeline (RecordingClock), the video (VideoTrack) and the
// sound (AudioTrack). This class only sets them up and starts and stops
// them in data order.
//
//   screen capturer --> VideoTrack: frame grid, converter [-> watermark]
//       -> video encoder queue ==worker==> packets -> Mp4Output
//   audio source i --> AudioTrack: gap filler -> resampler (one source) or
//       mixer (two), whose sink hands out AAC-sized frames ==worker==>
//       packer (times; pads the end) -> AAC encoder queue of frame
//       references ==worker==> packets -> Mp4Output
//
// Threads: the GUI thread runs Init, Start, Pause, Resume, Stop, Stats and
// destruction; each capture source calls its frame callback on its own
// thread; the filter and the two encoders each have a worker. Producers
// never wait for a worker: queues are bounded and a frame that does not
// fit is dropped and counted. No stage calls the next one while holding a
// lock of its own. The failure callback runs on the thread that met the
// failure, with no lock of the muxer held.
//
// Stop: new frames are refused first; then the sources, the audio filter
// and the encoders are stopped in data order: the filter hands on what its
// graph still holds, the last AAC frame is padded with silence (up to the
// end of the video), each encoder drains its queue and flushes into the
// file; the trailer comes last. No lock is held while joining a thread. A
// stop that comes before the first picture or sound reached the file
// (right after the start) leaves no file: one with nothing in it does not
// play.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/filemuxer.h"
#include "engine/muxerstats.h"
#include "engine/outputwatch.h"
#include "engine/recordfailure.h"
#include "engine/recordingclock.h"

class AudioTrack;
class Mp4Output;
class VideoTrack;

class FfmpegMuxer : public FileMuxer {
 public:
  FfmpegMuxer();
  ~FfmpegMuxer() override;

  int Init(const std::string& outputPath, WindowCapturerInterface* screen, AudioCapturer** sources,
           int sourceCount, const MuxerParams& params) override;
  int Start() override;
  int Stop() override;
  int Pause() override;
  int Resume() override;

  MuxerStats Stats() const;

  // Set before Start. Called at most once, on the thread that met it, when
  // a failure ends the recording: the screen can no longer be captured, an
  // encoder failed, or a write into the file failed. The owner then stops
  // the muxer from its own thread.
  void SetFailureCallback(std::function<void(RecordFailure)> callback) { onFailure_ = std::move(callback); }
  // Why Init failed, or the failure that ended the recording.
  RecordFailure Failure() const { return failure_; }
  // After Stop: the stop came before any picture or sound reached the
  // file, and the file was removed (an empty one does not play).
  bool NothingRecorded() const;

 private:
  bool Open(WindowCapturerInterface* screen, AudioCapturer** sources, int sourceCount, const MuxerParams& params);
  void Release();
  // The file or its folder went away: logged and reported as the failure.
  void ReportLostOutput(RecordFailure lost);
  // Keeps the first failure; once running, also tells the owner.
  void ReportFailure(RecordFailure failure);

  std::unique_ptr<Mp4Output> output_;
  RecordingClock clock_;
  std::unique_ptr<VideoTrack> video_;
  std::unique_ptr<AudioTrack> audio_;
  OutputWatch watch_;   // the file still where it was made, while recording
  std::mutex runMutex_;  // Start against Stop
  std::atomic<RecordFailure> failure_{RecordFailure::None};
  std::function<void(RecordFailure)> onFailure_;
};
