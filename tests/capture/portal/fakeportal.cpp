#include "capture/portal/fakeportal.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <signal.h>

#include "capture/portal/portalscreencast.h"

namespace {

const char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";

void Stop(QProcess* process) {
  if (process->state() == QProcess::NotRunning) return;
  process->terminate();
  if (!process->waitForFinished(5000)) {
    process->kill();
    process->waitForFinished(5000);
  }
}

}  // namespace

PrivateSessionBus::~PrivateSessionBus() {
  StopPortal();
  Stop(&daemon_);
  if (addressSet_) qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_);
}

bool PrivateSessionBus::Start(std::string* error) {
  QFile config(dir_.filePath("bus.conf"));
  if (!config.open(QIODevice::WriteOnly) || config.write(kBusConfig) < 0) {
    *error = "cannot write the bus configuration";
    return false;
  }
  config.close();
  daemon_.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
  if (!daemon_.waitForStarted(5000)) {
    *error = "dbus-daemon does not start: " + daemon_.errorString().toStdString();
    return false;
  }
  QElapsedTimer waited;
  waited.start();
  while (!daemon_.canReadLine() && waited.elapsed() < 10000) daemon_.waitForReadyRead(500);
  const QByteArray address = daemon_.readLine().trimmed();
  if (address.isEmpty()) {
    *error = "dbus-daemon printed no address in 10 s";
    return false;
  }
  oldAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  addressSet_ = true;
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  return true;
}

bool PrivateSessionBus::StartPortal(const QJsonObject& settings, std::string* error) {
  StopPortal();
  QJsonObject config = settings;
  config["log"] = dir_.filePath("calls.jsonl");
  QFile::remove(dir_.filePath("calls.jsonl"));
  QFile file(dir_.filePath("portal.json"));
  if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0) {
    *error = "cannot write the portal's configuration";
    return false;
  }
  file.close();
  portal_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  portal_.start("/usr/bin/python3", {FAKE_PORTAL_PATH, file.fileName()});
  if (!portal_.waitForStarted(5000)) {
    *error = "the fake portal does not start: " + portal_.errorString().toStdString();
    return false;
  }
  QElapsedTimer waited;
  waited.start();
  ScreenCastOffer offer;
  while (waited.elapsed() < 15000) {
    if (QueryScreenCastOffer(1000, &offer)) return true;
    if (portal_.state() == QProcess::NotRunning) break;
    QThread::msleep(50);
  }
  *error = "the fake portal does not answer within 15 s";
  return false;
}

void PrivateSessionBus::StopPortal() { Stop(&portal_); }

bool PrivateSessionBus::CloseSessions() {
  if (portal_.state() != QProcess::Running) return false;
  return kill(static_cast<pid_t>(portal_.processId()), SIGUSR1) == 0;
}

std::vector<QJsonObject> PrivateSessionBus::Calls(const QString& method) const {
  std::vector<QJsonObject> calls;
  QFile log(dir_.filePath("calls.jsonl"));
  if (!log.open(QIODevice::ReadOnly)) return calls;
  while (!log.atEnd()) {
    const QJsonObject entry = QJsonDocument::fromJson(log.readLine()).object();
    if (entry["method"].toString() == method) calls.push_back(entry["options"].toObject());
  }
  return calls;
}
