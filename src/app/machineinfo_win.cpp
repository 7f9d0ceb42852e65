#include "app/machineinfo.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>

// Placeholder until the Windows queries land.
QString GetCpuName() { return QString(); }

QString GetOsDescription() { return QSysInfo::prettyProductName() + " 64-bit"; }

int64_t GetTotalMemoryGb() { return 0; }

int GetGpuNames(std::list<std::string>& /*names*/) { return -1; }

QSize GetScreenResolution() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->size() : QSize();
}
