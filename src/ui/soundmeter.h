#pragma once

#include <QString>
#include <QWidget>

#include "app/soundlevel.h"

class QLabel;

// A level meter on the record page: the source's name and a bar of its
// sound level from kSilenceDb to 0 dBFS (green, orange near full scale,
// red at it), with a mark at the peak. The bar falls back slowly so that
// it can be followed; the level it was last given is what Level() and
// screen readers read (a value from kSilenceDb to 0, in dB). A click asks
// for the device's name (clicked), which ShowDevice then shows in a tool
// tip that closes by itself.
//
// GUI thread only.
class SoundMeter : public QWidget {
  Q_OBJECT

 public:
  SoundMeter(const QString& name, QWidget* parent = nullptr);

  void SetLevel(const SoundLevel& level);
  SoundLevel Level() const { return level_; }
  QString Name() const;
  // The description of the device the meter listens to; empty: none.
  void ShowDevice(const QString& description);
  QString Device() const { return device_; }

  // How long the device's tool tip stays.
  static constexpr int kDeviceTipMs = 4000;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRect BarRect() const;

  QLabel* name_ = nullptr;
  SoundLevel level_;
  float shownDb_ = kSilenceDb;  // the bar's end, falling back slowly
  QString device_;
};
