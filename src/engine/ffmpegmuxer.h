#pragma once

// The recording pipeline, where the components meet.
//
//   screen capturer --OnVideoFrame--> SwsHelper [-> WatermarkMaker]
//       -> video encoder queue ==worker==> OnVideoPacket -> file
//   audio source i --OnAudioFrame--> AudioGapFiller -> filter_aresample (one
//       source) or AudioMixer (two), whose sink hands out AAC-sized frames
//       ==worker==> OnFilteredAudio -> AacFramePacker (times; pads the end)
//       -> AacEncoder queue of frame references ==worker==> OnAudioPacket
//       -> file
//
// Without a watermark the converter writes straight into the room the
// video queue hands out, and that picture stays the kept one (KeptPicture):
// the next frame's room first gets what it lacks of it, then only the
// changed rectangles are converted. The encoder takes the picture where it
// lies.
//
// Threads: the GUI thread runs Init, Start, Pause, Resume, Stop; each
// capture source calls its frame callback on its own thread; the filter and
// the two encoders each have a worker. Producers never wait for a worker:
// queues are bounded and a frame that does not fit is dropped and counted.
// No stage calls the next one while holding a lock of its own.
//
// Sound is copied once from the device's buffer into the filter graph;
// from there frames travel by reference (the graph's sink cuts them to the
// AAC frame size, the packer only stamps them) into the encoder.
//
// Timestamps: capture clock in microseconds. A frame's pts is corrected by
// the accumulated pause when it arrives (both streams), video frames are
// placed on the frame-interval grid (FrameGrid), and the start time is
// taken off when a packet is written. Packets are written under writeMutex_,
// which also serialises Start, the end of Stop and the trailer.
//
// Stop: new frames are refused first; then the sources, the audio filter
// and the encoders are stopped in data order: the filter hands on what its
// graph still holds, the last AAC frame is padded with silence (up to the
// end of the video), each encoder drains its queue and flushes into the
// file; the trailer comes last. writeMutex_ is
// never held while joining a thread. A stop that comes before the first
// picture or sound reached the file (right after the start) leaves no
// file: one with nothing in it does not play.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/filelock.h"
#include "engine/aacframepacker.h"
#include "engine/audiogapfiller.h"
#include "engine/filemuxer.h"
#include "engine/outputfile.h"
#include "engine/outputwatch.h"
#include "engine/recordfailure.h"

extern "C" {
#include <libavformat/avformat.h>
}

class AacEncoder;
class AudioMixer;
struct FrameDamage;
class SwsHelper;
class VideoEncoderInterface;
class WatermarkMaker;
class filter_aresample;

// Figures of a recording, for statistics.
struct MuxerStats {
  uint64_t videoFramesEncoded = 0;
  uint64_t videoFramesDropped = 0;  // the encoder queue had no room
  uint64_t videoFramesMerged = 0;   // a second frame within one frame interval
  uint64_t videoFramesUnchanged = 0;  // not encoded: the screen had not changed (variable rate)
  uint64_t videoFramesRepeated = 0;   // slots no frame came for, given the picture before (constant rate)
  uint64_t videoPacketsWritten = 0;
  uint64_t audioFramesEncoded = 0;  // AAC frames
  uint64_t audioSamplesEncoded = 0;
  uint64_t audioFramesDropped = 0;  // the encoder queue had no room
  uint64_t audioPacketsWritten = 0;
  uint64_t silenceSamplesInserted = 0;
};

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
  bool NothingRecorded() const { return nothingRecorded_; }

 private:
  struct VideoTrack;
  struct AudioTrack;

  bool OpenOutput(WindowCapturerInterface* screen, AudioCapturer** sources, int sourceCount,
                  const MuxerParams& params);
  int AddVideoStream(const MuxerParams& params, WindowCapturerInterface* screen);
  int AddAudioStream(const MuxerParams& params, AudioCapturer** sources, int count);
  void ReleaseStreams();

  void OnVideoFrame(AVFrame* frame);
  void OnVideoPacket(AVPacket* packet);
  void OnAudioFrame(AVFrame* frame, int index);
  bool StartAudioStages();
  void OnFilteredAudio(AVFrame* frame);
  void QueueAudio(AVFrame* frame);
  void FinishAudio();
  void OnAudioPacket(AVPacket* packet);
  bool PushVideo(const AVFrame* picture, const AVFrame* timing);
  bool EncodeWatermarked(const AVFrame* frame);
  void RepeatKeptUntil(int64_t slot);
  void CloseVideo(int64_t stoppedAt);
  bool QueueConverted(const AVFrame* frame, const FrameDamage* changes);
  // The file or its folder went away: logged and reported as the failure.
  void ReportLostOutput(RecordFailure lost);
  // Closes the file (it stays in output_ as no I/O).
  void CloseFile();
  // Closes and removes a file that got no packet.
  void RemoveEmptyFile();
  // Keeps the first failure; once running, also tells the owner.
  void ReportFailure(RecordFailure failure);
  // Where a track's written packets stand, in its stream's time base.
  struct PacketClock {
    int64_t lastDts = INT64_MIN;
    int64_t first = INT64_MIN;
    int64_t end = 0;  // pts + duration of the last packet
    AVRational timeBase{1, 1};
    double Seconds() const { return first == INT64_MIN ? 0 : (end - first) * av_q2d(timeBase); }
  };

  void WritePacket(AVPacket* packet, AVStream* stream, AVRational from, PacketClock* clock,
                   std::atomic<uint64_t>* written);
  int WriteLocked(AVPacket* packet, AVStream* stream, AVRational from, PacketClock* clock,
                  std::atomic<uint64_t>* written);
  // Each track's length, in the order of the file's streams.
  std::vector<double> TrackSeconds() const;

  AVFormatContext* output_ = nullptr;
  const AVOutputFormat* format_ = nullptr;
  OutputFile file_;    // output_'s I/O
  OutputWatch watch_;  // the file still where it was made, while recording
  std::unique_ptr<VideoTrack> video_;
  std::unique_ptr<AudioTrack> audio_;
  std::mutex writeMutex_;
  std::atomic<bool> writing_{false};  // packets still go into the file
  std::atomic<int64_t> startTime_{-1};
  std::atomic<int64_t> pauseStart_{0};
  std::atomic<int64_t> accumulatedPause_{0};
  std::atomic<int64_t> resumedAt_{INT64_MIN};  // capture clock of the last resume
  std::atomic<uint64_t> videoPackets_{0};
  std::atomic<uint64_t> audioPackets_{0};
  std::atomic<uint64_t> silenceSamples_{0};
  uint64_t audioDropsSeen_ = 0;  // the filter's worker only
  std::atomic<bool> soundFailed_{false};  // the filter refused a source's frame
  std::atomic<uint64_t> gridDrops_{0};
  int64_t videoEnd_ = INT64_MIN;  // on the recording's timeline, once the video is closed
  std::atomic<RecordFailure> failure_{RecordFailure::None};
  FileLock fileLock_;  // on the output file, from its creation until it is finished
  bool nothingRecorded_ = false;  // Stop removed a file that got no packet
  std::function<void(RecordFailure)> onFailure_;
};
