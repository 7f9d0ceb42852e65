#pragma once

#include <functional>
#include <memory>
#include <string>

#include "capture/capturetypes.h"
#include "engine/ffmpegmuxer.h"
#include "engine/missingsound.h"
#include "engine/recordfailure.h"
#include "engine/textimage.h"

class AudioCapturer;
class WindowCapturerInterface;

// What the user chose for one recording.
struct RecordOptions {
  int mode = FullScreen;      // FullScreen, Region or WindowCapture
  MonitorHandle monitor{};    // the chosen monitor, in both modes
  ScreenRect region{};        // Region mode: virtual-desktop pixels, even size
  WindowHandle window{};      // WindowCapture: the window (null: the portal asks)
  std::string outputPath;     // UTF-8; a new file unless overwrite
  bool overwrite = false;     // an existing regular file is replaced
  // Known beforehand (seconds of recording, pauses taken out; 0: until
  // stopped): the file then holds exactly this long (MuxerParams::length).
  double lengthSeconds = 0;
};

// The settings a recording uses, normally read from the settings store (on
// the thread that owns the store; the recording reads no settings itself).
struct RecordSettings {
  double frameRate = 25;
  // Frames in which nothing changed are left out (MuxerParams).
  bool variableFrameRate = false;
  bool recordMouse = true;
  // Drawn with the pointer (CaptureParams): a circle around it, rings
  // where a button was pressed.
  bool highlightPointer = false;
  bool showClicks = false;
  unsigned recordAudio = 0;       // RecordAudioMode
  unsigned recordResolution = 0;  // RecordResolution
  unsigned audioFrequency = 44100;
  unsigned audioBitrate = 128;    // kbit/s
  // With both sources: each also in a track of its own (MuxerParams).
  bool separateTracks = false;
  // Their names, in the language of the program's texts: the program sets
  // them (FromStore leaves the engine's English ones).
  SoundTrackNames trackNames;
  std::string watermarkText;      // UTF-8
  std::string watermarkFont;      // QFont::toString(); empty: none chosen
  std::string watermarkColor;     // "#rrggbb"; empty: none chosen
  // Grab only what changed between frames where the capturer can tell;
  // false grabs every frame whole (for comparison). Not stored.
  bool trackChanges = true;

  // Reads the store; on the thread that owns it (the GUI thread).
  static RecordSettings FromStore();
};

// The rate a frames-per-second setting stands for, as a fraction: whole
// rates as they are, the NTSC rates exactly (23.976 is 24000/1001, 29.97
// is 30000/1001), anything else to the nearest 1/1000 fps.
AVRational RecordFrameRate(double fps);

// Counters of a recording, for statistics.
struct RecorderStats {
  MuxerStats muxer;
  uint64_t framesCaptured = 0;
  uint64_t framesSkipped = 0;  // capture slots missed
  uint64_t audioSamplesCaptured = 0;
};

// One recording: builds the screen capturer, zero to two sound capturers
// and the muxer, starts them, and forwards pause, resume and stop. Never
// restarted: a new recording gets a new Recorder.
//
// Threads: every operation on the owner's (GUI) thread.
class Recorder {
 public:
  Recorder();
  ~Recorder();

  bool Init();
  // True when the recording is running. Settings from the store.
  bool Start(const RecordOptions& options);
  bool Start(const RecordOptions& options, const RecordSettings& settings);
  void Pause();
  void Resume();
  bool IsPaused();
  bool IsActive();
  // Stops the muxer, then destroys it and the capturers. Always true.
  bool Stop();

  // Why the last Start failed, or why the recording ended by itself;
  // RecordFailure::None otherwise.
  RecordFailure LastFailure() const;
  // Set before Start. Called at most once, on one of the recording's own
  // threads, when a failure ends the recording (the screen lost, an encoder
  // failed, a write failed); the file then holds everything up to the
  // failure. The owner still calls Stop, from its own thread, never from
  // inside the callback.
  void SetFailureCallback(std::function<void(RecordFailure)> callback);

  // After Stop: the recording was stopped before anything was recorded, and
  // no file is left.
  bool NothingRecorded() const { return nothingRecorded_; }

  // The sound sources the settings wanted that Start could not open; the
  // recording goes on without them.
  MissingSound Missing() const { return missing_; }

  // Live while recording; after Stop, the final figures.
  RecorderStats Stats() const;

 private:
  std::unique_ptr<FfmpegMuxer> muxer_;
  std::unique_ptr<WindowCapturerInterface> screen_;
  std::unique_ptr<AudioCapturer> systemSound_;
  std::unique_ptr<AudioCapturer> microphone_;
  RecorderStats finalStats_;
  RecordFailure failure_ = RecordFailure::None;
  bool nothingRecorded_ = false;
  MissingSound missing_;
  std::function<void(RecordFailure)> failureCallback_;
};
