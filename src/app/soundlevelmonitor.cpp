#include "app/soundlevelmonitor.h"

#include <glog/logging.h>

#include <QTimer>
#include <string>

#include "capture/audiocapturer.h"
#include "capture/audiodevices.h"
#include "capture/capturerfactory.h"
#include "core/appsettings.h"

namespace {

// A source whose device could not be opened is tried again this often.
constexpr int kRetryTicks = 2000 / SoundLevelMonitor::kReportIntervalMs;
// A stream that delivered nothing since the last report (its fragments
// come late on a busy machine, or the server reconfigures the device when
// another stream opens on it) still shows its last level, for this long;
// then silence.
constexpr int kHoldTicks = 500 / SoundLevelMonitor::kReportIntervalMs;

bool IsInput(int source) { return source == static_cast<int>(SoundSource::Microphone); }

// The device a recording of the source would use: 0, or -1 when there is
// none.
int DefaultDevice(int source, std::string* id, std::string* name) {
  return IsInput(source) ? GetDefaultMicrophone(*id, *name) : GetDefaultSpeaker(*id, *name);
}

}  // namespace

// One source's stream: the measure outlives the capturer that feeds it.
struct SoundLevelMonitor::Stream {
  SoundLevelMeasure measure;
  std::unique_ptr<AudioCapturer> capturer;
  // Worker thread: the level of the last samples measured, and the reports
  // since.
  SoundLevel last;
  int ticksWithout = 0;
};

SoundLevelMonitor::SoundLevelMonitor(QObject* parent) : QObject(parent) {
  qRegisterMetaType<SoundSource>("SoundSource");
  qRegisterMetaType<SoundLevel>("SoundLevel");
  thread_.setObjectName("sound levels");
  worker_ = new QObject;
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
}

SoundLevelMonitor::~SoundLevelMonitor() {
  QMetaObject::invokeMethod(worker_, [this] {
    for (int source = 0; source < kSoundSourceCount; ++source) Close(source);
    delete tick_;
    tick_ = nullptr;
    thread_.quit();
  });
  thread_.wait();
}

void SoundLevelMonitor::SetSources(unsigned recordAudio) {
  wanted_[static_cast<int>(SoundSource::System)] =
      recordAudio == SystemSound || recordAudio == MicrophoneAndSystemSound;
  wanted_[static_cast<int>(SoundSource::Microphone)] =
      recordAudio == Microphone || recordAudio == MicrophoneAndSystemSound;
  const bool active = active_;
  const std::array<bool, kSoundSourceCount> wanted = wanted_;
  QMetaObject::invokeMethod(worker_, [this, active, wanted] { Apply(active, wanted); });
}

void SoundLevelMonitor::SetActive(bool active) {
  if (active == active_) return;
  active_ = active;
  const std::array<bool, kSoundSourceCount> wanted = wanted_;
  QMetaObject::invokeMethod(worker_, [this, active, wanted] { Apply(active, wanted); });
}

void SoundLevelMonitor::RequestDeviceName(SoundSource source) {
  QMetaObject::invokeMethod(worker_, [this, source] {
    std::string id;
    std::string name;
    const QString description =
        DefaultDevice(static_cast<int>(source), &id, &name) == 0 ? QString::fromStdString(name) : QString();
    QMetaObject::invokeMethod(this, [this, source, description] { emit deviceNamed(source, description); });
  });
}

void SoundLevelMonitor::Apply(bool active, std::array<bool, kSoundSourceCount> wanted) {
  if (tick_ == nullptr) {
    tick_ = new QTimer;
    tick_->setTimerType(Qt::PreciseTimer);
    tick_->setInterval(kReportIntervalMs);
    QObject::connect(tick_, &QTimer::timeout, worker_, [this] { Report(); });
  }
  running_ = active;
  watched_ = wanted;
  for (int source = 0; source < kSoundSourceCount; ++source) {
    if (active && wanted[source]) {
      Open(source);
    } else {
      Close(source);
    }
  }
  ticksToRetry_ = kRetryTicks;
  if (active) {
    tick_->start();
  } else {
    tick_->stop();
  }
}

void SoundLevelMonitor::Open(int source) {
  if (streams_[source]) return;
  std::string id;
  std::string name;
  if (DefaultDevice(source, &id, &name) != 0) {
    if (!openFailed_[source]) LOG(ERROR) << "level meter: no " << (IsInput(source) ? "microphone" : "system sound");
    openFailed_[source] = true;
    return;
  }
  auto stream = std::make_unique<Stream>();
  stream->capturer = CreateAudioCapturer();
  AudioCapturer& capturer = *stream->capturer;
  capturer.monitoring = true;
  SoundLevelMeasure* measure = &stream->measure;
  capturer.SetCallbacks([measure, &capturer](AVFrame* frame, int) { measure->Add(frame, capturer.channels); },
                        [](int, int) {}, source);
  if (!capturer.Init(name, id, IsInput(source)) || !capturer.initialized || !capturer.Start()) {
    // Tried again every few seconds: said once.
    if (!openFailed_[source]) LOG(ERROR) << "level meter: cannot open " << name;
    openFailed_[source] = true;
    return;
  }
  LOG(INFO) << "level meter watches " << name;
  openFailed_[source] = false;
  streams_[source] = std::move(stream);
}

void SoundLevelMonitor::Close(int source) {
  if (!streams_[source]) return;
  streams_[source]->capturer->Stop();
  streams_[source].reset();
}

void SoundLevelMonitor::Report() {
  if (!running_) return;
  if (--ticksToRetry_ <= 0) {
    ticksToRetry_ = kRetryTicks;
    for (int source = 0; source < kSoundSourceCount; ++source) {
      if (watched_[source] && !streams_[source]) Open(source);
    }
  }
  std::array<SoundLevel, kSoundSourceCount> levels{};
  for (int source = 0; source < kSoundSourceCount; ++source) {
    if (!streams_[source]) continue;
    Stream& stream = *streams_[source];
    bool measured = false;
    const SoundLevel level = stream.measure.Take(&measured);
    if (measured) {
      stream.last = level;
      stream.ticksWithout = 0;
    } else if (++stream.ticksWithout > kHoldTicks) {
      stream.last = SoundLevel{};
    }
    levels[source] = stream.last;
  }
  if (reportPending_.exchange(true)) return;  // the GUI thread has yet to show the last one
  const std::array<bool, kSoundSourceCount> watched = watched_;
  QMetaObject::invokeMethod(this, [this, levels, watched] {
    reportPending_ = false;
    if (!active_) return;
    for (int source = 0; source < kSoundSourceCount; ++source) {
      if (watched[source] && wanted_[source]) emit levelChanged(static_cast<SoundSource>(source), levels[source]);
    }
  });
}
