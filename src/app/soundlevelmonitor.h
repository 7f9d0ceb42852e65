#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <array>
#include <atomic>
#include <memory>

#include "app/soundlevel.h"

class AudioCapturer;
class QTimer;

// The level meters' sound: for each source the record page would record
// (system sound, microphone) a stream of the platform's sound capture on
// the device a recording would use (following the default device as
// recording does), whose samples are only measured, never recorded. Every
// 50 ms the peak and RMS level of the samples each stream captured since
// the last report is reported; a report without new samples repeats the
// last level for up to half a second (the stream is late), then says
// silence.
//
// Threads: the object lives on the GUI thread, where all its methods are
// called and its signals are emitted. Devices are opened and closed on a
// thread of its own (opening one may take seconds), the samples are
// measured on the capture threads, and the levels reach the GUI thread as
// one queued call per report, no more than one waiting at a time.
class SoundLevelMonitor : public QObject {
  Q_OBJECT

 public:
  explicit SoundLevelMonitor(QObject* parent = nullptr);
  // Closes the streams and ends the thread.
  ~SoundLevelMonitor() override;

  // Which sources to watch: a RecordAudioMode (none, one or both).
  void SetSources(unsigned recordAudio);
  // Opens the streams of the sources / closes them all. Neither waits.
  void SetActive(bool active);
  bool IsActive() const { return active_; }
  // Looks up the description of the source's current device off the GUI
  // thread; answers with deviceNamed.
  void RequestDeviceName(SoundSource source);

  // How often levels are reported while active.
  static constexpr int kReportIntervalMs = 50;

 signals:
  // While active, every kReportIntervalMs for each watched source; a
  // source without a device reports silence.
  void levelChanged(SoundSource source, SoundLevel level);
  // The device's description; empty when the source has no device.
  void deviceNamed(SoundSource source, const QString& description);

 private:
  struct Stream;

  // Worker thread only.
  void Apply(bool active, std::array<bool, kSoundSourceCount> wanted);
  void Open(int source);
  void Close(int source);
  void Report();

  // GUI thread.
  bool active_ = false;
  std::array<bool, kSoundSourceCount> wanted_{};

  QThread thread_;
  // Lives on thread_: the context of the calls made there.
  QObject* worker_ = nullptr;
  // Worker thread only.
  std::array<std::unique_ptr<Stream>, kSoundSourceCount> streams_;
  QTimer* tick_ = nullptr;
  bool running_ = false;
  std::array<bool, kSoundSourceCount> watched_{};
  int ticksToRetry_ = 0;
  // The last attempt to open the source failed (and was logged).
  std::array<bool, kSoundSourceCount> openFailed_{};
  // A report is queued to the GUI thread and not yet handled.
  std::atomic<bool> reportPending_{false};
};

Q_DECLARE_METATYPE(SoundSource)
Q_DECLARE_METATYPE(SoundLevel)
