#include "support/waylanddesktop.h"

#include <QFile>
#include <QProcess>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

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
      *why = "the Wayland test desktop is not running (scripts/wayland-desktop.sh start, or scripts/gnome-desktop.sh "
             "start for GNOME; no " + dir.toStdString() + "/env)";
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
  if (!environment.contains("WAYLAND_DISPLAY") ||
      (!environment.contains("SWAYSOCK") && !environment.contains("QUILLON_POINTER_FIFO"))) {
    *why = "the Wayland test desktop's env file names no WAYLAND_DISPLAY, or no pointer (SWAYSOCK or "
           "QUILLON_POINTER_FIFO)";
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

QString WaylandDesktopName(const QProcessEnvironment& environment) {
  return environment.value("QUILLON_WAYLAND_DESKTOP") == "gnome" ? QString("gnome") : QString("sway");
}

bool IsGnomeDesktop(const QProcessEnvironment& environment) { return WaylandDesktopName(environment) == "gnome"; }

bool MoveWaylandPointer(const QProcessEnvironment& environment, int x, int y) {
  const QString fifo = environment.value("QUILLON_POINTER_FIFO");
  if (!fifo.isEmpty()) {
    // Not blocking: without the pointer's reader the open fails at once.
    const int fd = open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const std::string line = std::to_string(x) + " " + std::to_string(y) + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written;
  }
  return RunWithEnvironment("swaymsg", {"seat", "-", "cursor", "set", QString::number(x), QString::number(y)},
                            environment, 5000) == 0;
}

int WaylandDialogsAsked() {
  QFile log(WaylandDesktopDir() + "/chooser.log");
  if (!log.open(QIODevice::ReadOnly)) return 0;
  return log.readAll().count('\n');
}

WaylandDialogDecliner::WaylandDialogDecliner() {
  QFile answer(WaylandDesktopDir() + "/chooser-answer");
  ok_ = answer.open(QIODevice::WriteOnly) && answer.write("cancel\n") == 7;
}

WaylandDialogDecliner::~WaylandDialogDecliner() { QFile::remove(WaylandDesktopDir() + "/chooser-answer"); }

QString GrantScreenCastWithoutDialog(const QProcessEnvironment& environment, std::string* why) {
  if (!IsGnomeDesktop(environment)) {
    *why = "a grant without the dialog is written only on the GNOME test desktop";
    return QString();
  }
  QProcessEnvironment scriptEnvironment = environment;
  scriptEnvironment.insert("QUILLON_GNOME_DIR", WaylandDesktopDir());
  QProcess script;
  script.setProcessEnvironment(scriptEnvironment);
  script.start(QUILLON_SOURCE_DIR "/scripts/gnome-desktop.sh", {"grant"});
  if (!script.waitForFinished(10000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
    script.kill();
    script.waitForFinished();
    *why = "scripts/gnome-desktop.sh grant failed: " + script.readAllStandardError().toStdString();
    return QString();
  }
  return QString::fromUtf8(script.readAllStandardOutput()).trimmed();
}

PointerWiggler::PointerWiggler(const QProcessEnvironment& environment, int moves) : environment_(environment) {
  thread_ = std::thread([this, moves] {
    for (int step = 0; !stop_ && (moves < 0 || step < moves); ++step) {
      MoveWaylandPointer(environment_, step % 2 ? 1900 : 1901, 1070);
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
