#include "app/singleinstance.h"

#include <glog/logging.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <memory>

namespace {

// Tells the sender that its message was taken. Handed to the system at once
// (without waiting): the signal's slot may keep the event loop busy.
void Answer(QLocalSocket* socket) {
  socket->write(kInstanceMessageTaken);
  socket->flush();
}

QString RuntimeFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#ifdef Q_OS_UNIX
  if (folder.isEmpty()) folder = QDir::tempPath() + "/quillon-" + QString::number(getuid());
#else
  if (folder.isEmpty()) folder = QDir::tempPath() + "/quillon";
#endif
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return folder;
}

}  // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent), key_(key), folder_(RuntimeFolder()) {
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
}

SingleInstance::~SingleInstance() {
  server_.close();
  lock_.reset();
}

QString SingleInstance::SocketPath() const { return folder_ + "/" + key_ + ".socket"; }

bool SingleInstance::TryBecomeFirst() {
  lock_ = std::make_unique<InstanceLock>(folder_, key_);
  if (!lock_->TryAcquire()) {
    lock_.reset();
    return false;
  }
  // A socket left by an instance that crashed is ours to replace: we hold
  // the lock.
  QLocalServer::removeServer(SocketPath());
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(SocketPath())) {
    LOG(ERROR) << "listen for activation failed:" << server_.errorString().toStdString();
  }
  return true;
}

bool SingleInstance::ActivateRunning(int timeoutMs) {
  InstanceLock::AllowOthersToComeForward();
  QLocalSocket socket;
  socket.connectToServer(SocketPath());
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(InstanceMessageText(InstanceMessage::Activate));
  const bool written = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return written;
}

SingleInstance::SendResult SingleInstance::SendToRunning(InstanceMessage message, int timeoutMs) {
  // A stop brings the window back with the finished file.
  InstanceLock::AllowOthersToComeForward();
  QLocalSocket socket;
  socket.connectToServer(SocketPath());
  if (!socket.waitForConnected(timeoutMs)) return SendResult::NotRunning;
  socket.write(InstanceMessageText(message));
  if (!socket.waitForBytesWritten(timeoutMs)) return SendResult::NoAnswer;
  const QByteArray taken(kInstanceMessageTaken);
  QByteArray answer;
  while (answer.size() < taken.size() && socket.waitForReadyRead(timeoutMs)) {
    answer += socket.readAll();
  }
  socket.disconnectFromServer();
  return answer.startsWith(taken) ? SendResult::Delivered : SendResult::NoAnswer;
}

// One message per connection; what follows it is ignored.
void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
      received->append(socket->readAll());
      const InstanceMessage message = ParseInstanceMessage(*received);
      if (message == InstanceMessage::Incomplete) return;
      disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
      if (message == InstanceMessage::Unknown) {
        LOG(WARNING) << "unknown instance message ignored";
        socket->abort();
        return;
      }
      Take(socket, message);
    });
  }
}

void SingleInstance::Take(QLocalSocket* socket, InstanceMessage message) {
  switch (message) {
    case InstanceMessage::Activate:
      LOG(INFO) << "activation message received";
      break;
    case InstanceMessage::Toggle:
      LOG(INFO) << "toggle message received";
      Answer(socket);
      break;
    case InstanceMessage::Stop:
      LOG(INFO) << "stop message received";
      Answer(socket);
      break;
    case InstanceMessage::Incomplete:
    case InstanceMessage::Unknown:
      return;
  }
  QMetaObject::invokeMethod(this, [this, message] { Emit(message); }, Qt::QueuedConnection);
}

void SingleInstance::Emit(InstanceMessage message) {
  switch (message) {
    case InstanceMessage::Activate:
      emit activationRequested();
      break;
    case InstanceMessage::Toggle:
      emit toggleRequested();
      break;
    case InstanceMessage::Stop:
      emit stopRequested();
      break;
    case InstanceMessage::Incomplete:
    case InstanceMessage::Unknown:
      break;
  }
}
