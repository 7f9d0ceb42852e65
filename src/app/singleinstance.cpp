#include "app/singleinstance.h"

#include <glog/logging.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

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
  socket.write(kActivationMessage);
  const bool written = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return written;
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->readAll().startsWith(kActivationMessage)) {
        LOG(INFO) << "activation message received";
        emit activationRequested();
      }
    });
  }
}
