#include "app/recordingcontroller.h"

#include <glog/logging.h>

#include <QFileInfo>
#include <QCoreApplication>
#include <functional>

#include "app/displaylock.h"
#include "app/sleepinhibitor.h"

// What lives on the controller's thread. Only that thread touches it,
// except Pause and Resume of a running recording, which the controller's
// own thread calls while no task for the worker is pending.
struct RecordingController::Worker {
  std::unique_ptr<Recorder> recorder;
  SleepInhibitor inhibitor;

  bool Start(const RecordOptions& options, const RecordSettings& settings,
             std::function<void(RecordFailure)> onFailure, RecordFailure* reason) {
    recorder = std::make_unique<Recorder>();
    recorder->SetFailureCallback(std::move(onFailure));
    std::unique_lock<std::mutex> display(DisplayWorkLock());
    if (recorder->Init() && recorder->Start(options, settings)) {
      display.unlock();
      inhibitor.Acquire(QCoreApplication::translate("RecordingController", "正在录制屏幕"));
      return true;
    }
    *reason = recorder->LastFailure();
    LOG(ERROR) << "recording did not start: " << RecordFailureText(*reason);
    recorder->Stop();
    recorder.reset();
    return false;
  }

  // False when there was no recording (its start failed). *kept: the
  // recording left its file (not when it was stopped before anything was
  // recorded).
  bool Stop(RecordFailure* failure, bool* kept = nullptr) {
    if (!recorder) return false;
    {
      std::lock_guard<std::mutex> display(DisplayWorkLock());
      recorder->Stop();
    }
    *failure = recorder->LastFailure();
    if (kept) *kept = !recorder->NothingRecorded();
    recorder.reset();
    inhibitor.Release();
    return true;
  }
};

RecordingController::RecordingController(QObject* parent)
    : QObject(parent), workerContext_(new QObject), worker_(std::make_unique<Worker>()) {
  qRegisterMetaType<RecordingState>("RecordingState");
  qRegisterMetaType<RecordFailure>("RecordFailure");
  qRegisterMetaType<MissingSound>("MissingSound");
  qRegisterMetaType<RecordingProgress>("RecordingProgress");
  secondTimer_.setInterval(1000);
  connect(&secondTimer_, &QTimer::timeout, this, &RecordingController::OnSecond);
  thread_.setObjectName("recording control");
  workerContext_->moveToThread(&thread_);
  thread_.start();
}

RecordingController::~RecordingController() {
  StopAndWait();
  thread_.quit();
  thread_.wait();
  delete workerContext_;
}

void RecordingController::SetState(RecordingState state) {
  if (state_ == state) return;
  state_ = state;
  emit stateChanged(state);
}

bool RecordingController::Start(const RecordOptions& options, const RecordSettings& settings) {
  if (state_ != RecordingState::Idle) return false;
  ++generation_;
  outputPath_ = QString::fromStdString(options.outputPath);
  progress_ = RecordingProgress();
  options_ = options;
  settings_ = settings;
  SetState(RecordingState::Starting);
  PostStart(true);
  return true;
}

void RecordingController::ContinueStart() {
  if (!awaitingAnswer_) return;
  awaitingAnswer_ = false;
  PostStart(false);
}

void RecordingController::CancelStart() {
  if (!awaitingAnswer_) return;
  awaitingAnswer_ = false;
  LOG(INFO) << "recording without sound declined";
  SetState(RecordingState::Idle);
  emit startFailed(RecordFailure::Cancelled);
}

// The sound devices are asked for first (a server that does not answer
// would hold the GUI thread); when some are missing the user is asked.
void RecordingController::PostStart(bool checkSound) {
  const quint64 generation = generation_;
  // Called on one of the recording's threads; the stop is the controller's.
  auto onFailure = [this, generation](RecordFailure reason) {
    QMetaObject::invokeMethod(this, [this, generation, reason] { OnFailed(generation, reason); },
                              Qt::QueuedConnection);
  };
  QMetaObject::invokeMethod(
      workerContext_,
      [this, generation, checkSound, options = options_, settings = settings_, onFailure] {
        if (checkSound) {
          const MissingSound missing = FindMissingSound(settings.recordAudio);
          if (missing.Any()) {
            LOG(ERROR) << MissingSoundText(missing, settings.recordAudio);
            QMetaObject::invokeMethod(this, [this, generation, missing] { OnSoundMissing(generation, missing); },
                                      Qt::QueuedConnection);
            return;
          }
        }
        RecordFailure reason = RecordFailure::None;
        const bool ok = worker_->Start(options, settings, onFailure, &reason);
        QMetaObject::invokeMethod(this, [this, generation, ok, reason] { OnStarted(generation, ok, reason); },
                                  Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void RecordingController::OnSoundMissing(quint64 generation, MissingSound missing) {
  if (generation != generation_ || state_ != RecordingState::Starting) return;
  awaitingAnswer_ = true;
  emit soundMissing(missing, settings_.recordAudio);
}

void RecordingController::Pause(bool keepCounting) {
  if (state_ != RecordingState::Recording) return;
  worker_->recorder->Pause();
  keepCounting_ = keepCounting;
  if (!keepCounting) secondTimer_.stop();
  SetState(RecordingState::Paused);
  // What the encoders still write before the pause shows in the size.
  PostSizeReading();
}

void RecordingController::Resume() {
  if (state_ != RecordingState::Paused) return;
  worker_->recorder->Resume();
  SetState(RecordingState::Recording);
  // After a pause that kept counting, the count goes on in step.
  if (!secondTimer_.isActive()) secondTimer_.start();
  keepCounting_ = false;
}

void RecordingController::Stop() {
  if (state_ == RecordingState::Idle || state_ == RecordingState::Stopping) return;
  // Nothing runs yet while the user is asked about the sound.
  if (awaitingAnswer_) {
    CancelStart();
    return;
  }
  PostStop();
}

void RecordingController::PostStop() {
  const quint64 generation = generation_;
  secondTimer_.stop();
  SetState(RecordingState::Stopping);
  QMetaObject::invokeMethod(
      workerContext_,
      [this, generation] {
        RecordFailure failure = RecordFailure::None;
        bool kept = true;
        if (!worker_->Stop(&failure, &kept)) return;  // the start failed and says so
        QMetaObject::invokeMethod(this, [this, generation, failure, kept] { OnFinished(generation, failure, kept); },
                                  Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void RecordingController::WaitUntilStopped() {
  if (state_ != RecordingState::Stopping) return;
  // The worker runs its tasks in order: once this one has run, so has the
  // stop posted before it.
  QMetaObject::invokeMethod(
      workerContext_, [] {}, Qt::BlockingQueuedConnection);
}

void RecordingController::StopAndWait() {
  if (state_ == RecordingState::Idle) return;
  awaitingAnswer_ = false;
  // Whatever the worker still reports about this recording is stale now.
  ++generation_;
  secondTimer_.stop();
  QMetaObject::invokeMethod(
      workerContext_,
      [this] {
        RecordFailure failure = RecordFailure::None;
        worker_->Stop(&failure);
      },
      Qt::BlockingQueuedConnection);
  SetState(RecordingState::Idle);
}

void RecordingController::OnStarted(quint64 generation, bool ok, RecordFailure reason) {
  if (generation != generation_) return;
  if (!ok) {
    SetState(RecordingState::Idle);
    emit startFailed(reason);
    return;
  }
  // A stop asked for meanwhile is on its way; finished follows.
  if (state_ != RecordingState::Starting) return;
  SetState(RecordingState::Recording);
  secondTimer_.start();
  emit started();
  emit progressChanged(progress_);
}

void RecordingController::OnFailed(quint64 generation, RecordFailure reason) {
  if (generation != generation_) return;
  LOG(ERROR) << "the recording ends: " << RecordFailureText(reason);
  if (state_ == RecordingState::Idle || state_ == RecordingState::Stopping) return;
  PostStop();
}

void RecordingController::OnFinished(quint64 generation, RecordFailure failure, bool kept) {
  if (generation != generation_) return;
  if (failure != RecordFailure::None) {
    LOG(ERROR) << "recording finished after a failure: " << RecordFailureText(failure);
  }
  if (!kept) LOG(INFO) << "stopped before anything was recorded: no file is kept";
  SetState(RecordingState::Idle);
  emit finished(kept ? outputPath_ : QString(), failure);
}

void RecordingController::OnSecond() {
  const bool counting = state_ == RecordingState::Recording || (state_ == RecordingState::Paused && keepCounting_);
  if (!counting) return;
  ++progress_.elapsedSeconds;
  emit progressChanged(progress_);
  PostSizeReading();
}

void RecordingController::PostSizeReading() {
  const quint64 generation = generation_;
  QMetaObject::invokeMethod(
      workerContext_,
      [this, generation, path = outputPath_] {
        const qint64 bytes = QFileInfo(path).size();
        QMetaObject::invokeMethod(
            this,
            [this, generation, bytes] {
              const bool running = state_ == RecordingState::Recording || state_ == RecordingState::Paused;
              if (generation != generation_ || !running || bytes == progress_.fileBytes) return;
              progress_.fileBytes = bytes;
              emit progressChanged(progress_);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}
