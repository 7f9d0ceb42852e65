#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <memory>

#include "engine/missingsound.h"
#include "engine/recorder.h"
#include "engine/recordfailure.h"

// Where the recording stands, as the user interface shows it.
enum class RecordingState {
  Idle,       // no recording
  Starting,   // the recording is being set up
  Recording,  // running
  Paused,     // running, frames are not kept
  Stopping,   // the file is being finished
};

// How far the running recording has got, as the user interface shows it.
struct RecordingProgress {
  // Whole seconds recorded, pauses left out.
  int64_t elapsedSeconds = 0;
  // Bytes of the output file so far (read off the GUI thread); 0 until the
  // first reading.
  qint64 fileBytes = 0;
};

// The recording as the user interface sees it: owns the Recorder and runs
// everything that may take long (setting the recording up, finishing the
// file, the device queries, the requests that keep the machine awake) on a
// thread of its own, and tells the user interface how it goes by signals.
//
// Start and Stop return at once; the outcome comes as started, startFailed
// or finished. When the settings want sound that the system lacks (no sound
// server, no such device), the start first asks: soundMissing comes, and
// nothing is recorded until ContinueStart (the recording goes on without
// that sound) or CancelStart (startFailed with RecordFailure::Cancelled). A failure that ends a running recording (screen lost,
// encoder or write failed) stops it as Stop does: the file is finished up
// to the failure and finished carries the reason.
//
// While a recording runs, progressChanged comes every second with the
// elapsed time (counted in seconds of running: the count stops while
// paused, and each resume starts a fresh second) and the file's size.
//
// Threads: every method and every signal on the thread that made the
// controller (the GUI thread). Settings are read there (RecordSettings) and
// handed over; the worker reads none.
class RecordingController : public QObject {
  Q_OBJECT

 public:
  explicit RecordingController(QObject* parent = nullptr);
  // Finishes a recording that still runs (waiting for it).
  ~RecordingController() override;

  RecordingState State() const { return state_; }
  // A recording exists: starting, running, paused or being finished.
  bool IsBusy() const { return state_ != RecordingState::Idle; }
  // The file of the current or last recording.
  QString OutputPath() const { return outputPath_; }
  // The current or last recording's progress; zero before a start.
  RecordingProgress Progress() const { return progress_; }

  // Begins a recording; false (and nothing happens) unless idle.
  bool Start(const RecordOptions& options, const RecordSettings& settings);
  // The answer to soundMissing; nothing happens unless one is awaited.
  void ContinueStart();
  void CancelStart();
  // Flag flips, at once; only while recording or paused. keepCounting: a
  // pause the user did not ask for (a locked screen), during which the
  // elapsed time goes on as the window goes on showing a running recording.
  void Pause(bool keepCounting = false);
  void Resume();
  // Ends the recording: finished follows once the file is complete. A stop
  // asked for while the recording starts ends it as soon as it runs.
  void Stop();
  // Ends the recording and waits until its file is finished; for quitting
  // and the end of the desktop session. No finished signal follows.
  void StopAndWait();
  // Waits until a stop already under way has finished the file (for the
  // system's question whether the session may end); finished follows from
  // the event loop as after Stop. Nothing when no stop is under way.
  void WaitUntilStopped();

 signals:
  void stateChanged(RecordingState state);
  void progressChanged(const RecordingProgress& progress);
  // The start waits for ContinueStart or CancelStart: the sound that
  // recordAudio (RecordAudioMode) wants is missing in part or whole.
  void soundMissing(MissingSound missing, unsigned recordAudio);
  void started();
  // The recording could not start; nothing is left running.
  void startFailed(RecordFailure reason);
  // The recording's file is finished; failure is RecordFailure::None
  // unless something went wrong (then the file holds what came before).
  // path is empty when no file is left: the stop came before the first
  // picture or sound (a file without either would not play).
  void finished(const QString& path, RecordFailure failure);

 private:
  struct Worker;

  void SetState(RecordingState state);
  void PostStart(bool checkSound);
  void PostStop();
  void OnSoundMissing(quint64 generation, MissingSound missing);
  void OnStarted(quint64 generation, bool ok, RecordFailure reason);
  void OnFailed(quint64 generation, RecordFailure reason);
  void OnFinished(quint64 generation, RecordFailure failure, bool kept);
  void OnSecond();
  // Reads the file's size on the worker's thread; progressChanged follows.
  void PostSizeReading();

  QThread thread_;
  // Lives on thread_: the Recorder and the keep-awake requests.
  QObject* workerContext_ = nullptr;
  std::unique_ptr<Worker> worker_;
  RecordingState state_ = RecordingState::Idle;
  // Results of an earlier recording that are still on their way are
  // told apart by this number.
  quint64 generation_ = 0;
  QString outputPath_;
  // The recording being started, kept while the user is asked about sound.
  RecordOptions options_;
  RecordSettings settings_;
  bool awaitingAnswer_ = false;
  RecordingProgress progress_;
  bool keepCounting_ = false;
  // Runs while the recording runs and is not paused.
  QTimer secondTimer_;
};

Q_DECLARE_METATYPE(RecordingState)
Q_DECLARE_METATYPE(RecordingProgress)
Q_DECLARE_METATYPE(RecordFailure)
Q_DECLARE_METATYPE(MissingSound)
