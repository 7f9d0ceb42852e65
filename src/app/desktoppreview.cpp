#include "app/desktoppreview.h"

#include <glog/logging.h>

#include <QPainter>
#include <QRect>

#include "app/displaylock.h"
#include "capture/capturerfactory.h"
#include "capture/monitors.h"

namespace {

// One monitor's picture (null handle: the only one); null on failure.
QImage GrabMonitor(WindowCapturerInterface* capturer, MonitorHandle monitor) {
  const StillImage still = capturer->CaptureImage(monitor);
  if (still.IsNull()) {
    LOG(ERROR) << "desktop preview grab failed";
    return QImage();
  }
  return QImage(still.pixels.data(), still.width, still.height, still.width * 4, QImage::Format_ARGB32).copy();
}

// The rectangle that spans every monitor, each monitor's picture in its
// place.
QImage GrabDesktop(WindowCapturerInterface* capturer) {
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  if (monitors.size() <= 1) return GrabMonitor(capturer, MonitorHandle{});
  QRect desktop;
  for (const MonitorInfo& monitor : monitors) {
    desktop |= QRect(monitor.rect.left, monitor.rect.top, RectWidth(monitor.rect), RectHeight(monitor.rect));
  }
  QImage picture(desktop.size(), QImage::Format_ARGB32);
  picture.fill(Qt::black);
  QPainter painter(&picture);
  for (const MonitorInfo& monitor : monitors) {
    const QImage part = GrabMonitor(capturer, monitor.handle);
    if (part.isNull()) continue;
    painter.drawImage(QPoint(monitor.rect.left, monitor.rect.top) - desktop.topLeft(), part);
  }
  return picture;
}

}  // namespace

DesktopPreview::DesktopPreview(QObject* parent) : QObject(parent) { grabber_.setMaxThreadCount(1); }

DesktopPreview::~DesktopPreview() { grabber_.waitForDone(); }

void DesktopPreview::Request(const QSize& size) {
  if (busy_ || size.isEmpty()) return;
  busy_ = true;
  grabber_.start([this, size] {
    QImage picture;
    {
      std::lock_guard<std::mutex> display(DisplayWorkLock());
      if (!capturer_) capturer_ = CreateScreenCapturer();
      picture = GrabDesktop(capturer_.get());
    }
    if (!picture.isNull()) picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QMetaObject::invokeMethod(
        this,
        [this, picture] {
          busy_ = false;
          if (!picture.isNull()) emit pictureReady(picture);
        },
        Qt::QueuedConnection);
  });
}
