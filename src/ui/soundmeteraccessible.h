#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

class SoundMeter;

// What screen readers and tests read of a SoundMeter: a progress bar named
// after the source, whose value is the level in dB (kSilenceDb to 0), whose
// text value says it with its unit and whose description is the device.
class SoundMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SoundMeterAccessible(SoundMeter* meter);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QString text(QAccessible::Text kind) const override;

  QVariant currentValue() const override;
  void setCurrentValue(const QVariant& value) override;
  QVariant maximumValue() const override;
  QVariant minimumValue() const override;
  QVariant minimumStepSize() const override;

  // Makes Qt use this for every SoundMeter; once per program.
  static void Install();

 private:
  SoundMeter* Meter() const;
};
