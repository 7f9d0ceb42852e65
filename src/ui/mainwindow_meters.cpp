// The record page's sound meters: one for each source the sound choice
// records, fed by a SoundLevelMonitor while the window can be seen.

#include <QStackedWidget>

#include "app/soundlevelmonitor.h"
#include "core/appsettings.h"
#include "mainwindow.h"
#include "soundmeter.h"
#include "ui_mainwindow.h"

namespace {

// Under the sound combo box, side by side, in the strip above the buttons.
constexpr int kMeterLeft = 210;
constexpr int kMeterTop = 74;
constexpr int kMeterWidth = 200;
constexpr int kMeterHeight = 14;
constexpr int kMeterGap = 5;
// Index of the record page in stackedWidget; on another page the monitor is switched off.
constexpr int kSidebarRecordPage = 0;

// With the combined choice both sources match; otherwise a source matches its own choice alone, so
// a value that is none of the three hides both meters.
bool Records(unsigned recordAudio, SoundSource source) {
  if (recordAudio == MicrophoneAndSystemSound) return true;
  return source == SoundSource::System ? recordAudio == SystemSound : recordAudio == Microphone;
}

}  // namespace

void MainWindow::InitSoundMeters() {
  levelMonitor_ = new SoundLevelMonitor(this);
  // Both arrays are indexed by SoundSource's numeric value, as the cast in the loop shows, so
  // their order must follow that enum.
  const QString names[kSoundSourceCount] = {tr("系统声音", "sound meter"), tr("麦克风", "sound meter")};
  const char* objectNames[kSoundSourceCount] = {"soundMeter_system", "soundMeter_microphone"};
  for (int source = 0; source < kSoundSourceCount; ++source) {
    auto* meter = new SoundMeter(names[source], ui_->widget);
    meter->setObjectName(objectNames[source]);
    meter->resize(kMeterWidth, kMeterHeight);
    meter->hide();
    // A constant per pass, captured by value: the click comes long after the loop variable is
    // gone.
    const auto which = static_cast<SoundSource>(source);
    connect(meter, &SoundMeter::clicked, this, [this, which] { levelMonitor_->RequestDeviceName(which); });
    soundMeters_[source] = meter;
  }
  connect(levelMonitor_, &SoundLevelMonitor::levelChanged, this,
          [this](SoundSource source, const SoundLevel& level) { Meter(source)->SetLevel(level); });
  connect(levelMonitor_, &SoundLevelMonitor::deviceNamed, this,
          [this](SoundSource source, const QString& description) { Meter(source)->ShowDevice(description); });
  connect(ui_->stackedWidget, &QStackedWidget::currentChanged, this, [this] { UpdateSoundMonitoring(); });
  ShowSoundMeters();
}

// Reads the choice from the combo box's item data, lays out the meters and gives the monitor the
// same choice, so the two agree.
void MainWindow::ShowSoundMeters() {
  const unsigned recordAudio = ui_->comboBox_audio->currentData().toUInt();
  int left = kMeterLeft;
  for (int source = 0; source < kSoundSourceCount; ++source) {
    SoundMeter* meter = soundMeters_[source];
    const bool shown = Records(recordAudio, static_cast<SoundSource>(source));
    meter->SetLevel(SoundLevel{});
    meter->move(left, kMeterTop);
    meter->setVisible(shown);
    // A hidden meter takes no room: with both shown they start at 210 and 415, while the
    // microphone alone starts at 210.
    if (shown) left += kMeterWidth + kMeterGap;
  }
  levelMonitor_->SetSources(recordAudio);
}

void MainWindow::UpdateSoundMonitoring() {
  // Show and state events can reach event() before InitSoundMeters has made the monitor.
  if (levelMonitor_ == nullptr) return;
  const bool seen = isVisible() && !isMinimized() && ui_->stackedWidget->currentIndex() == kSidebarRecordPage;
  // Several events can report the same visibility; just a real change goes on.
  if (seen == levelMonitor_->IsActive()) return;
  if (!seen) {
    // Emptied here so that the last level does not stand frozen when the page is seen again.
    for (SoundMeter* meter : soundMeters_) meter->SetLevel(SoundLevel{});
  }
  levelMonitor_->SetActive(seen);
}
