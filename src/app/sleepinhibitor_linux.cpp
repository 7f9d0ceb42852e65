// Staying awake on Linux: the desktop's screen saver is inhibited on the
// session bus (a cookie handed back at release), and logind is asked for a
// blocking "idle:sleep" inhibitor on the system bus, which lasts as long as
// we keep the file descriptor it returns open.

#include <glog/logging.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include "app/dbusnames_linux.h"
#include "app/sleepinhibitor.h"

namespace {

constexpr const char* kApplicationName = "Quillon";

bool IsMissingService(const QDBusMessage& reply) {
  const QDBusError::ErrorType type = QDBusError(reply).type();
  return type == QDBusError::ServiceUnknown || type == QDBusError::UnknownObject || type == QDBusError::UnknownMethod ||
         type == QDBusError::UnknownInterface;
}

// Logs a failed call: INFO when the service is simply not there.
void LogFailure(const char* what, const QDBusMessage& reply) {
  if (IsMissingService(reply)) {
    LOG(INFO) << what << " is not available: " << reply.errorMessage().toStdString();
  } else {
    LOG(ERROR) << what << " failed: " << reply.errorName().toStdString() << " " << reply.errorMessage().toStdString();
  }
}

}  // namespace

struct SleepInhibitor::Requests {
  bool screenSaver = false;
  quint32 cookie = 0;
  QDBusUnixFileDescriptor idleLock;

  bool Any() const { return screenSaver || idleLock.isValid(); }
};

namespace {

// org.freedesktop.ScreenSaver Inhibit; true with the cookie on success.
bool InhibitScreenSaver(const QString& reason, quint32* cookie) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    LOG(INFO) << "session bus is not available, the screen saver is not inhibited";
    return false;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, "Inhibit");
  call << QString::fromLatin1(kApplicationName) << reason;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kDbusCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    LogFailure("screen saver inhibit", reply);
    return false;
  }
  *cookie = reply.arguments().first().toUInt();
  LOG(INFO) << "screen saver inhibited, cookie " << *cookie;
  return true;
}

void UnInhibitScreenSaver(quint32 cookie) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusMessage call =
      QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, "UnInhibit");
  call << cookie;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kDbusCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    LogFailure("screen saver uninhibit", reply);
    return;
  }
  LOG(INFO) << "screen saver uninhibited, cookie " << cookie;
}

// logind Inhibit("idle:sleep", ..., "block"); an invalid descriptor when
// it cannot be had.
QDBusUnixFileDescriptor InhibitIdleAndSleep(const QString& reason) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    LOG(INFO) << "system bus is not available, idle and sleep are not inhibited by logind";
    return QDBusUnixFileDescriptor();
  }
  if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
    LOG(INFO) << "system bus cannot pass file descriptors, idle and sleep are not inhibited by logind";
    return QDBusUnixFileDescriptor();
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
  call << QStringLiteral("idle:sleep") << QString::fromLatin1(kApplicationName) << reason << QStringLiteral("block");
  const QDBusMessage reply = bus.call(call, QDBus::Block, kDbusCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    LogFailure("logind idle and sleep inhibitor", reply);
    return QDBusUnixFileDescriptor();
  }
  QDBusUnixFileDescriptor lock = reply.arguments().first().value<QDBusUnixFileDescriptor>();
  if (lock.isValid()) LOG(INFO) << "logind idle and sleep inhibited";
  return lock;
}

}  // namespace

SleepInhibitor::SleepInhibitor() : requests_(std::make_unique<Requests>()) {}

SleepInhibitor::~SleepInhibitor() { Release(); }

bool SleepInhibitor::Acquire(const QString& reason) {
  if (requests_->Any()) return true;
  requests_->screenSaver = InhibitScreenSaver(reason, &requests_->cookie);
  requests_->idleLock = InhibitIdleAndSleep(reason);
  return requests_->Any();
}

void SleepInhibitor::Release() {
  if (requests_->screenSaver) {
    UnInhibitScreenSaver(requests_->cookie);
    requests_->screenSaver = false;
    requests_->cookie = 0;
  }
  if (requests_->idleLock.isValid()) {
    // Closing our descriptor ends logind's inhibitor.
    requests_->idleLock = QDBusUnixFileDescriptor();
    LOG(INFO) << "logind idle and sleep inhibitor released";
  }
}

bool SleepInhibitor::IsHeld() const { return requests_->Any(); }
