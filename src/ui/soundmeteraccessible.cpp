/*
 * Lets Qt's accessibility layer read a SoundMeter as a read-only progress bar. Install registers a
 * factory, which Qt then asks for an interface to a meter; each answer is read from the meter at
 * the time of the call, so no level is kept here.
 */
#include "soundmeteraccessible.h"

#include "soundmeter.h"

namespace {

QAccessibleInterface* MakeInterface(const QString& className, QObject* object) {
  // Qt offers the factory objects of other classes too; null passes those on. The name check is
  // what makes the static_cast below valid.
  if (className != QLatin1String("SoundMeter") || object == nullptr || !object->isWidgetType()) return nullptr;
  return new SoundMeterAccessible(static_cast<SoundMeter*>(object));
}

}  // namespace

SoundMeterAccessible::SoundMeterAccessible(SoundMeter* meter) : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

SoundMeter* SoundMeterAccessible::Meter() const { return static_cast<SoundMeter*>(widget()); }

void* SoundMeterAccessible::interface_cast(QAccessible::InterfaceType type) {
  // The cast to the value base matters: with two base classes, its address within the object can
  // differ from that of this.
  if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QString SoundMeterAccessible::text(QAccessible::Text kind) const {
  switch (kind) {
    case QAccessible::Name:
      return Meter()->Name();
    case QAccessible::Value:
      return QStringLiteral("%1 dB").arg(static_cast<double>(Meter()->Level().peakDb), 0, 'f', 1);
    case QAccessible::Description:
      return Meter()->Device();
    default:
      return QAccessibleWidget::text(kind);
  }
}

QVariant SoundMeterAccessible::currentValue() const { return static_cast<double>(Meter()->Level().peakDb); }

void SoundMeterAccessible::setCurrentValue(const QVariant& value) { (void)value; }  // read only

QVariant SoundMeterAccessible::maximumValue() const { return 0.0; }

QVariant SoundMeterAccessible::minimumValue() const { return static_cast<double>(kSilenceDb); }

QVariant SoundMeterAccessible::minimumStepSize() const { return 0.1; }

void SoundMeterAccessible::Install() {
  // Every meter's constructor calls Install; the static's initialiser runs once, so the factory is
  // registered a single time.
  static const bool installed = [] {
    QAccessible::installFactory(MakeInterface);
    return true;
  }();
  (void)installed;
}
