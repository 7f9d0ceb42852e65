/*
 * Stores the last confirmed region and returns it only while every pixel lies on some monitor and
 * inside the given picture. Failing either test also erases the stored region.
 */
#include "lastregion.h"

#include <glog/logging.h>

#include <QRegion>

#include "capture/monitors.h"
#include "core/appsettings.h"

namespace {

// Every monitor's rectangle, in virtual-desktop screen pixels.
QRegion MonitorArea() {
  QRegion area;
  for (const MonitorInfo& monitor : EnumMonitors()) {
    const ScreenRect& r = monitor.rect;
    // right and bottom are exclusive, QRect's corners inclusive: 0 to 1920 gives corner 1919,
    // width 1920.
    area += QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
  }
  return area;
}

}  // namespace

QRect LoadLastRegion(const QRect& picture) {
  AppSettings& settings = AppSettings::Instance();
  const QRect last = settings.GetLastRegion();
  if (last.isNull()) return QRect();
  // Subtracting the union of monitors lets a region spanning two adjacent ones pass.
  QRegion outside = QRegion(last).subtracted(MonitorArea());
  outside += QRegion(last).subtracted(QRegion(picture));
  if (!outside.isEmpty()) {
    LOG(INFO) << "the last region " << last.x() << "," << last.y() << " " << last.width() << "x"
              << last.height() << " no longer lies on a monitor, dropped";
    settings.ClearLastRegion();
    return QRect();
  }
  return last;
}

void StoreLastRegion(const QRect& region) {
  if (region.isNull() || region.width() <= 0 || region.height() <= 0) return;
  AppSettings::Instance().SetLastRegion(region);
}
