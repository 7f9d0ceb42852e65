/*
 * Shows the time and state its owner pushes in, and passes button clicks on as signals without
 * changing its own display; the buttons change only when the owner calls ShowState. The
 * constructor fixes the bar's size, so it can be placed correctly before it is first shown. One
 * way of showing searches for a spot outside a rectangle; the other two share the top centre of a
 * monitor, one of them only after the capture exclusion has succeeded.
 */
#include "recordingbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/captureexclusion.h"

namespace {

// Apart from the rectangle it stands beside, so that it never touches it.
constexpr int kGap = 4;

const char kBarSheet[] =
    "QWidget#RecordingBar { background: #F3F3F3; border: 1px solid #C9C9C9; border-radius: 4px; }"
    "QLabel { color: black; padding: 0 6px; }"
    "QPushButton { color: black; background: transparent; border: 1px solid #C9C9C9; "
    "border-radius: 4px; padding: 2px 8px; }"
    "QPushButton:hover { background: #E6E6E6 }"
    "QPushButton:pressed { background: #004C87; color: white }";

// Pads but never cuts: 7 gives "07" and 123 gives "123".
QString TwoDigits(int64_t value) { return QString("%1").arg(value, 2, 10, QChar('0')); }

}  // namespace

RecordingBar::RecordingBar(QWidget* parent) : QWidget(parent) {
  // The style sheet selects the bar by this name. Without the name in the selector, the label,
  // itself a QWidget, would get the bar's background and border too.
  setObjectName("RecordingBar");
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                 Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // A plain QWidget subclass does not paint its style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(kBarSheet);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 3, 4, 3);
  layout->setSpacing(4);
  elapsed_ = new QLabel(this);
  pauseButton_ = new QPushButton(tr("暂停"), this);
  stopButton_ = new QPushButton(tr("停止"), this);
  pauseButton_->setToolTip(tr("暂停或继续录制"));
  stopButton_->setToolTip(tr("停止录制"));
  for (QPushButton* button : {pauseButton_, stopButton_}) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
  }
  layout->addWidget(elapsed_);
  layout->addWidget(pauseButton_);
  layout->addWidget(stopButton_);
  connect(pauseButton_, &QPushButton::clicked, this, &RecordingBar::pauseResumeClicked);
  connect(stopButton_, &QPushButton::clicked, this, &RecordingBar::stopClicked);
  ShowElapsed(0);
  ShowState(RecordingState::Idle);
  adjustSize();
  // Measured with the initial texts set just above, then fixed, so a later change of label or
  // button text does not resize the bar.
  setFixedSize(sizeHint());
}

RecordingBar::~RecordingBar() = default;

void RecordingBar::ShowState(RecordingState state) {
  const bool running = state == RecordingState::Recording || state == RecordingState::Paused;
  pauseButton_->setText(state == RecordingState::Paused ? tr("继续") : tr("暂停"));
  pauseButton_->setEnabled(running);
  stopButton_->setEnabled(running);
}

void RecordingBar::ShowElapsed(int64_t seconds) {
  // For example, 3725 seconds give 3725 / 3600 = 1, 125 / 60 = 2 and 3725 % 60 = 5, shown as
  // "01:02:05".
  elapsed_->setText(
      QString("%1:%2:%3").arg(TwoDigits(seconds / 3600), TwoDigits(seconds % 3600 / 60), TwoDigits(seconds % 60)));
}

QString RecordingBar::ElapsedText() const { return elapsed_->text(); }

bool RecordingBar::PositionBeside(const QSize& bar, const QRect& outer, const QRect& desktop, QPoint* at) {
  // QRect::right() is the last pixel inside, hence the + 1: on a desktop 0 to 1919 wide, a 200
  // pixel bar goes no further right than x = 1720. The clamps only slide the bar along the side it
  // stands on, so the gap to the rectangle stays.
  const auto clamp_x = [&](int x) { return qMax(desktop.left(), qMin(x, desktop.right() + 1 - bar.width())); };
  const auto clamp_y = [&](int y) { return qMax(desktop.top(), qMin(y, desktop.bottom() + 1 - bar.height())); };
  const QPoint candidates[] = {
      // below, its right edge at the outline's right edge
      {clamp_x(outer.right() + 1 - bar.width()), outer.bottom() + 1 + kGap},
      // above
      {clamp_x(outer.right() + 1 - bar.width()), outer.top() - kGap - bar.height()},
      // right of it, at its bottom
      {outer.right() + 1 + kGap, clamp_y(outer.bottom() + 1 - bar.height())},
      // left of it
      {outer.left() - kGap - bar.width(), clamp_y(outer.bottom() + 1 - bar.height())},
  };
  // The order is the preference. For an outline at (100, 100) of 400 x 300 and a bar of 200 x 30,
  // the first candidate is (300, 404). If no candidate lies wholly on the desktop, *at is left
  // untouched.
  for (const QPoint& candidate : candidates) {
    const QRect place(candidate, bar);
    if (desktop.contains(place) && !place.intersects(outer)) {
      *at = candidate;
      return true;
    }
  }
  return false;
}

bool RecordingBar::ShowBeside(const QRect& outer, const QRect& desktop) {
  QPoint at;
  if (!PositionBeside(size(), outer, desktop, &at)) {
    // The bar may still be visible from an earlier placement that no longer holds.
    hide();
    return false;
  }
  move(at);
  show();
  // show() does not restack a window that is already visible, so it is raised separately.
  raise();
  return true;
}

bool RecordingBar::ShowOverCapture(const QRect& monitor) {
  // The native window must exist before the system is asked about it.
  if (!ExcludeFromCapture(winId())) {
    hide();
    return false;
  }
  // Shown only after the exclusion took effect, so that the bar does not appear in recorded frames
  // first.
  ShowAtTop(monitor);
  return true;
}

void RecordingBar::ShowAtTop(const QRect& monitor) {
  // Offsets from the monitor's own corner, so it also works on a second screen: left 1920, width
  // 1920 and a 200 pixel bar give x = 1920 + 860 = 2780.
  move(monitor.left() + (monitor.width() - width()) / 2, monitor.top());
  show();
  raise();
}
