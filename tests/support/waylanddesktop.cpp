#include "support/waylanddesktop.h"

#include <QFile>
#include <QProcess>
#include <chrono>

QString WaylandDesktopDir() {
  const QString dir = qEnvironmentVariable("QUILLON_WAYLAND_DIR");
  return dir.isEmpty() ? QString("/tmp/quillon-wayland") : dir;
}

QProcessEnvironment WaylandDesktopEnvironment(std::string* why) {
  const QString dir = WaylandDesktopDir();
  QFile file(dir + "/env");
  if (!file.open(QIODevice::ReadOnly)) {
    QFile failed(dir + "/failed");
    if (failed.open(QIODevice::ReadOnly)) {
      *why = "the Wayland test desktop could not start: " + failed.readAll().trimmed().toStdString();
    } else {
      *why = "the Wayland test desktop is not running (scripts/wayland-desktop.sh start; no " + dir.toStdString() +
             "/env)";
    }
    return QProcessEnvironment();
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  while (!file.atEnd()) {
    QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith("export ")) line = line.mid(7);
    const int equals = line.indexOf('=');
    if (equals <= 0) continue;
    QString value = line.mid(equals + 1);
    if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\'')) value = value.mid(1, value.size() - 2);
    environment.insert(line.left(equals), value);
  }
  if (!environment.contains("WAYLAND_DISPLAY") || !environment.contains("SWAYSOCK")) {
    *why = "the Wayland test desktop's env file names no WAYLAND_DISPLAY or SWAYSOCK";
    return QProcessEnvironment();
  }
  return environment;
}

void EnterWaylandDesktop(const QProcessEnvironment& environment) {
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                           "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "SWAYSOCK", "PULSE_SERVER"}) {
    if (environment.contains(name)) qputenv(name, environment.value(name).toUtf8());
  }
}

int RunWithEnvironment(const QString& program, const QStringList& args, const QProcessEnvironment& environment,
                       int timeoutMs, std::string* err) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, args);
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    if (err) *err = "did not finish within " + std::to_string(timeoutMs) + " ms";
    return -1;
  }
  if (err) *err = process.readAllStandardError().toStdString();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

PointerWiggler::PointerWiggler(const QProcessEnvironment& environment, int moves) : environment_(environment) {
  thread_ = std::thread([this, moves] {
    for (int step = 0; !stop_ && (moves < 0 || step < moves); ++step) {
      RunWithEnvironment("swaymsg", {"seat", "-", "cursor", "set", step % 2 ? "1900" : "1901", "1070"}, environment_,
                         5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

PointerWiggler::~PointerWiggler() {
  stop_ = true;
  thread_.join();
}

uint32_t WaylandBlockAt(int x, int y) {
  static const uint32_t kBlocks[2][4] = {
      {0xff0000, 0x00ff00, 0x0000ff, 0xffffff},
      {0xffff00, 0x00ffff, 0xff00ff, 0x808080},
  };
  return kBlocks[(y / 540) & 1][(x / 480) & 3];
}
