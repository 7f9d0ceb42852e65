#pragma once

#include <QRect>
#include <QWidget>
#include <cstdint>

#include "app/recordingcontroller.h"

class QLabel;
class QPushButton;

// The small bar that shows a running recording while the main window may be
// hidden: the elapsed time, pause/resume and stop. A frameless,
// always-on-top tool window that takes no focus; it lies beside the
// region's outline (outside the recorded rectangle), or, over a full-screen
// recording, only where the system keeps it out of the picture
// (app/captureexclusion.h). It shows what the owner tells it (the
// recording session's state and time) and reports the clicks; it changes
// nothing itself. GUI thread only.
class RecordingBar : public QWidget {
  Q_OBJECT

 public:
  explicit RecordingBar(QWidget* parent = nullptr);
  ~RecordingBar() override;

  // The state of the recording session: the pause button reads "暂停" while
  // recording and "继续" while paused; both buttons are off otherwise.
  void ShowState(RecordingState state);
  void ShowElapsed(int64_t seconds);

  // Shows the bar beside the rectangle (logical pixels of the desktop: the
  // region's outline), below it, else above, else right or left of it,
  // always within the desktop; false (and hidden) when it fits nowhere
  // outside the rectangle.
  bool ShowBeside(const QRect& outer, const QRect& desktop);
  // Shows the bar at the top centre of the monitor (logical pixels), over
  // the recorded picture, once the system keeps it out of the capture;
  // false (and hidden) where it cannot.
  bool ShowOverCapture(const QRect& monitor);
  // Shows the bar at the top centre of the monitor (logical pixels), where
  // it is not in the picture anyway (a window's own content is recorded).
  void ShowAtTop(const QRect& monitor);

  // Where the bar goes beside the rectangle; false when nowhere.
  static bool PositionBeside(const QSize& bar, const QRect& outer, const QRect& desktop, QPoint* at);

  QPushButton* PauseButton() const { return pauseButton_; }
  QPushButton* StopButton() const { return stopButton_; }
  QString ElapsedText() const;

 signals:
  void pauseResumeClicked();
  void stopClicked();

 private:
  QLabel* elapsed_ = nullptr;
  QPushButton* pauseButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
};
