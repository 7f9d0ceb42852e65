/*
 * Draws a sound source's name with a level bar beside it. SetLevel takes each report and keeps two
 * values: the level as given, read by the peak mark, Level() and screen readers, and a slowly
 * falling one that paintEvent uses for the bar's length. A click is only signalled; the receiver
 * is expected to answer by calling ShowDevice with the device's description.
 */
#include "soundmeter.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "soundmeteraccessible.h"

namespace {

const QColor kTrack(222, 222, 222);
const QColor kGood(0x46, 0xD4, 0xA6);  // the page's green
const QColor kLoud(232, 150, 24);      // the page's orange
const QColor kClipping(226, 72, 60);
const QColor kPeakMark(90, 90, 90);
// Above these levels the bar turns orange, then red.
constexpr float kLoudDb = -9.0f;
constexpr float kClippingDb = -1.0f;
// How far the bar falls back per report (50 ms): 20 dB a second.
constexpr float kFallDb = 1.0f;
constexpr int kBarHeight = 6;
// Used both as the label's fixed width and as the bar's left edge in BarRect, so the painted bar
// starts right where the name ends.
constexpr int kNameWidth = 58;

// Where level lies on a bar of `width` pixels.
int Position(float db, int width) {
  // Clamps first, so levels outside the range land on an end of the bar. kSilenceDb gives 0 and 0
  // dB gives width; a level halfway between them on 101 pixels gives 50.5 + 0.5, cut to 51.
  const float share = (std::min(0.0f, std::max(kSilenceDb, db)) - kSilenceDb) / -kSilenceDb;
  return static_cast<int>(share * static_cast<float>(width) + 0.5f);
}

}  // namespace

SoundMeter::SoundMeter(const QString& name, QWidget* parent) : QWidget(parent) {
  SoundMeterAccessible::Install();
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(name);
  name_ = new QLabel(name, this);
  name_->setObjectName("soundMeterName");
  QFont font = name_->font();
  font.setPointSize(9);
  name_->setFont(font);
  name_->setStyleSheet("color: rgb(112, 112, 112);");
  name_->setFixedWidth(kNameWidth);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(name_);
  // The stretch keeps the right-hand part free of child widgets, since paintEvent draws the bar
  // there itself.
  layout->addStretch(1);
}

QString SoundMeter::Name() const { return name_->text(); }

void SoundMeter::SetLevel(const SoundLevel& level) {
  const bool changed = level.peakDb != level_.peakDb;
  // A louder level shows at once; a quieter one lowers the bar by kFallDb per call, never below
  // kSilenceDb. From -5, a report of -8 gives -6, then -7, then -8.
  const float shown = std::max(level.peakDb, std::max(kSilenceDb, shownDb_ - kFallDb));
  level_ = level;
  if (!changed && shown == shownDb_) return;  // silence stays silence: nothing to paint
  shownDb_ = shown;
  update(BarRect());
  // Sent only when the reported peak changes, so a bar that is merely falling back does not
  // trouble screen readers.
  if (changed && QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, static_cast<double>(level.peakDb));
    QAccessible::updateAccessibility(&event);
  }
}

void SoundMeter::ShowDevice(const QString& description) {
  device_ = description;
  const QString text = description.isEmpty() ? tr("没有找到设备") : tr("设备：%1").arg(description);
  setToolTip(text);
  QToolTip::showText(mapToGlobal(QPoint(BarRect().left(), height())), text, this, rect(), kDeviceTipMs);
}

QRect SoundMeter::BarRect() const {
  const int left = kNameWidth;
  return QRect(left, (height() - kBarHeight) / 2, std::max(0, width() - left), kBarHeight);
}

void SoundMeter::paintEvent(QPaintEvent* event) {
  (void)event;
  const QRect bar = BarRect();
  if (bar.width() <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kTrack);
  painter.drawRoundedRect(bar, kBarHeight / 2.0, kBarHeight / 2.0);

  const int filled = Position(shownDb_, bar.width());
  if (filled > 0) {
    painter.save();
    // The whole bar is painted in colour but clipped to the filled part, so each colour keeps its
    // place whatever the level.
    painter.setClipRect(QRect(bar.left(), bar.top(), filled, bar.height()));
    const int loud = Position(kLoudDb, bar.width());
    const int clipping = Position(kClippingDb, bar.width());
    QLinearGradient colours(bar.left(), 0, bar.right(), 0);
    const double span = bar.width();
    colours.setColorAt(0.0, kGood);
    // Two stops one pixel apart make a sharp change of colour instead of a long blend. The max
    // keeps the position from going below 0 on a very narrow bar.
    colours.setColorAt(std::max(0.0, (loud - 1) / span), kGood);
    colours.setColorAt(loud / span, kLoud);
    // Keeps this stop from falling before the orange one when both thresholds round to the same
    // pixel.
    colours.setColorAt(std::max(loud / span, (clipping - 1) / span), kLoud);
    colours.setColorAt(clipping / span, kClipping);
    colours.setColorAt(1.0, kClipping);
    painter.setBrush(colours);
    painter.drawRoundedRect(bar, kBarHeight / 2.0, kBarHeight / 2.0);
    painter.restore();
  }
  if (level_.peakDb > kSilenceDb) {
    // Follows the reported level, not the falling bar. The max keeps the mark from starting left
    // of the bar when the position rounds to 0.
    const int peak = bar.left() + std::max(1, Position(level_.peakDb, bar.width())) - 1;
    painter.setBrush(kPeakMark);
    painter.drawRect(QRect(peak, bar.top() - 1, 2, bar.height() + 2));
  }
}

void SoundMeter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->pos())) emit clicked();
  QWidget::mouseReleaseEvent(event);
}
