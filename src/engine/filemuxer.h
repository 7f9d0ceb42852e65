#pragma once

#include <atomic>
#include <string>

#include "engine/watermarkstyle.h"

extern "C" {
#include <libavutil/rational.h>
}

class AudioCapturer;
class WindowCapturerInterface;

// The names of the tracks that carry one sound source each (the program
// gives them in the language of its texts; the engine has none of its own).
struct SoundTrackNames {
  std::string systemSound = "System sound";
  std::string microphone = "Microphone";
  std::string language = "eng";  // ISO 639-2, as MP4 stores a track's language
};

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
  // With two sound sources (0 system sound, 1 microphone): after their mix,
  // the file's first and default audio track as without this, each source
  // as an AAC track of its own, named by `trackNames`, on the same timeline
  // as the mix (so that an editor can lower one without touching the
  // other). Nothing changes with one source.
  bool separateTracks = false;
  SoundTrackNames trackNames;
  WatermarkStyle watermark;  // no text: no watermark
  // false (a constant frame rate): every slot of the frame grid has a
  // picture in the file; a slot in which nothing changed, or for which the
  // capture brought no frame, repeats the picture before. Video editors
  // take such files as they are.
  // true: frames in which nothing changed are left out (the picture before
  // simply lasts longer), a picture encoded at least every
  // `repeatUnchangedEvery` microseconds, so that a still screen costs the
  // encoder next to nothing and a player that seeks finds a picture near;
  // 0 there: every frame the capture brings is encoded.
  bool variableFrameRate = false;
  int64_t repeatUnchangedEvery = 500000;
  // The file is created new: an existing one of that name fails the start
  // (RecordFailure::OutputExists) unless this is set, when an existing
  // regular file is replaced. Nothing but a regular file is ever written.
  bool overwrite = false;
  // The recording's length when it is known beforehand (microseconds of
  // the recording, pauses taken out; 0: until stopped): nothing taken after
  // it goes into the file, and a stop after it closes the video there, so
  // that the file holds exactly that long (300 pictures for 10 s at 30 fps).
  int64_t length = 0;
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
  std::string outputPath_;
};
