// The recording bar: the elapsed time, pause/resume and stop of a running
// recording beside the region's outline or the recorded window, or, where
// the system keeps it out of the picture (Windows 10 2004 and later, and
// always for a window, whose own content is recorded), at the top of the
// recording's monitor. It shows the session's state as the controller
// reports it and hands its clicks to the same actions as the window's
// buttons.

#include <glog/logging.h>

#include <QGuiApplication>
#include <QScreen>

#include "capture/monitors.h"
#include "core/appsettings.h"
#include "mainwindow.h"
#include "recordingbar.h"
#include "regiondisplaydlg.h"

void MainWindow::InitRecordingBar() {
  recordingBar_ = std::make_unique<RecordingBar>();
  connect(recordingBar_.get(), &RecordingBar::pauseResumeClicked, this, &MainWindow::on_pushButton_clicked);
  connect(recordingBar_.get(), &RecordingBar::stopClicked, this, &MainWindow::StopRecord);
  connect(controller_.get(), &RecordingController::stateChanged, this, &MainWindow::OnBarStateChanged);
}

void MainWindow::OnBarStateChanged(RecordingState state) {
  recordingBar_->ShowState(state);
  if (state == RecordingState::Idle || state == RecordingState::Stopping) recordingBar_->hide();
}

namespace {

// The monitor's rectangle in logical pixels, as windows are placed.
QRect LogicalMonitorRect(const MonitorHandle& handle) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  const qreal ratio = primary ? primary->devicePixelRatio() : 1.0;
  for (const MonitorInfo& monitor : EnumMonitors()) {
    if (monitor.handle != handle) continue;
    const ScreenRect& r = monitor.rect;
    return QRect(qRound(r.left / ratio), qRound(r.top / ratio), qRound(RectWidth(r) / ratio),
                 qRound(RectHeight(r) / ratio));
  }
  return primary ? primary->geometry() : QRect();
}

}  // namespace

void MainWindow::ShowRecordingBar() {
  recordingBar_->ShowState(controller_->State());
  recordingBar_->ShowElapsed(controller_->Progress().elapsedSeconds);
  if (!AppSettings::Instance().GetShowRecordingBar()) return;
  if (barMode_ == Region) {
    const QRect outer = regionOutline_->geometry();
    const QScreen* screen = QGuiApplication::screenAt(outer.center());
    const QScreen* primary = QGuiApplication::primaryScreen();
    const bool shown = (screen && recordingBar_->ShowBeside(outer, screen->geometry())) ||
                       (primary && recordingBar_->ShowBeside(outer, primary->virtualGeometry()));
    if (!shown) LOG(INFO) << "no room for the recording bar beside the region";
    return;
  }
  if (barMode_ == WindowCapture) {
    // The window's own content is recorded, never what lies over it: the
    // bar goes beside the window, or where there is no room (or the
    // portal does not say where the window is) at the top of its monitor.
    const QRect monitor = LogicalMonitorRect(barMonitor_);
    const QScreen* primary = QGuiApplication::primaryScreen();
    const qreal ratio = primary ? primary->devicePixelRatio() : 1.0;
    const QRect window(qRound(windowRect_.x() / ratio), qRound(windowRect_.y() / ratio),
                       qRound(windowRect_.width() / ratio), qRound(windowRect_.height() / ratio));
    if (window.isEmpty() || !recordingBar_->ShowBeside(window, monitor)) recordingBar_->ShowAtTop(monitor);
    return;
  }
  if (!recordingBar_->ShowOverCapture(LogicalMonitorRect(barMonitor_))) {
    LOG(INFO) << "the recording bar is not shown over the full screen: it would be recorded";
  }
}
