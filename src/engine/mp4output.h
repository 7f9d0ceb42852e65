#pragma once

// The recording's file: the MP4 (or whatever the name's extension asks
// for) written as fragments behind an index that needs nothing at the end,
// so that whatever stops the program leaves a file that plays up to its
// last complete fragment. After the trailer the file gets its lengths, or,
// after a failed write, is finished from what it holds.
//
// Threads: Create, NewStream, WriteHeader, Finish and destruction on the
// owner's thread, before and after the writers run; Write on the encoders'
// workers, under the one lock, which Finish also takes for the trailer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/avptr.h"
#include "core/filelock.h"
#include "engine/outputfile.h"
#include "engine/recordfailure.h"

extern "C" {
#include <libavformat/avformat.h>
}

class Mp4Output {
 public:
  Mp4Output();
  ~Mp4Output();
  Mp4Output(const Mp4Output&) = delete;
  Mp4Output& operator=(const Mp4Output&) = delete;

  // The format for the name's extension; false when there is none.
  [[nodiscard]] bool Create(const std::string& path);
  // Whether the format has a video, a sound codec.
  bool TakesVideo() const { return context_->oformat->video_codec != AV_CODEC_ID_NONE; }
  bool TakesAudio() const { return context_->oformat->audio_codec != AV_CODEC_ID_NONE; }
  // For a format that writes a file: the file, created new unless
  // `overwrite`, and locked until it is finished. None, or why it failed.
  [[nodiscard]] RecordFailure OpenFile(bool overwrite);
  // A stream of the file, to be described before WriteHeader; null when
  // none could be made.
  [[nodiscard]] AVStream* NewStream();
  // Whether the streams carry their codec's global header.
  bool WantsGlobalHeader() const;
  // Whether the format writes a file that can go away while recording.
  bool WritesFile() const;
  // The options that make the file fragmented, then the header.
  [[nodiscard]] bool WriteHeader();

  // Packets go into the file from Open until Finish or a failed write.
  void Open() { writing_ = true; }
  // Takes no more packets (a start that failed).
  void StopWriting() { writing_ = false; }
  bool Writing() const { return writing_; }
  // One packet of `stream`, its pts relative to the recording's start in
  // `from` (the encoder's time base); rescaled to the stream's. 0 (also
  // when the file takes no more packets), or FFmpeg's error: then nothing
  // more is written.
  [[nodiscard]] int Write(AVPacket* packet, const AVStream* stream, AVRational from);
  uint64_t PacketsWritten(const AVStream* stream) const;

  // After the last packet: the trailer, then, as `failure` (the one that
  // ended the recording) asks, the lengths go into the header, or the file
  // is finished from what it holds, or (it went away) just closed. The
  // failure the file ended with: `failure`, or WriteFailed when that was
  // None and the trailer failed.
  [[nodiscard]] RecordFailure Finish(RecordFailure failure);
  // After Finish: no packet had reached the file (the stop came right
  // after the start), and the file was removed, since an empty one does
  // not play.
  bool RemovedEmpty() const { return removedEmpty_; }

 private:
  // Where a stream's written packets stand, in its time base.
  struct Track {
    const AVStream* stream = nullptr;
    int64_t lastDts = INT64_MIN;
    int64_t first = INT64_MIN;
    int64_t end = 0;  // pts + duration of the last packet
    std::atomic<uint64_t> written{0};
    double Seconds() const { return first == INT64_MIN ? 0 : (end - first) * av_q2d(stream->time_base); }
  };
  bool IsMp4Family() const;
  Track* TrackOf(const AVStream* stream) const;
  // Closes the file (the context stays, with no I/O).
  // False (logged) when what was buffered did not reach the file.
  [[nodiscard]] bool CloseFile();
  bool LockFile();
  bool NoPacketWritten() const;
  // Closes and removes a file that got no packet.
  void RemoveEmptyFile();

  std::string path_;
  AvFormatOutputPtr context_;  // its I/O is file_'s
  OutputFile file_;    // context_'s I/O
  FileLock fileLock_;  // on the file, from its creation until it is finished
  std::vector<std::unique_ptr<Track>> tracks_;  // in the order of the streams; set before the writers run
  mutable std::mutex writeMutex_;
  std::atomic<bool> writing_{false};
  bool removedEmpty_ = false;
};
