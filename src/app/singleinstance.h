#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <memory>

#include "app/instancelock.h"
#include "app/instancemessage.h"

class QLocalSocket;

// One running instance per user. The first instance holds the instance lock
// (InstanceLock: the system frees it when the process dies, so a crashed
// instance never blocks the next start) and listens on a local socket; a
// later instance sends the activation message there and exits. A later
// launch with a command (quillon --toggle, --stop) sends that command the
// same way, and the running instance answers once it has taken it.
//
// Both are the user's own (the lock file and socket in the user's runtime
// folder, XDG_RUNTIME_DIR, on Linux; a session-local mutex and a named pipe
// open to the user only on Windows), so no other user can block or wake the
// program.
//
// The running instance never waits on a connection: messages are read and
// answered as they arrive, and the signals follow from the event loop once
// the socket's handler has returned (their slots may open dialogs).
//
// Threads: GUI thread only.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // How a command sent to the running instance fared.
  enum class SendResult {
    Delivered,   // the running instance took it
    NotRunning,  // nobody listens: no instance runs
    NoAnswer,    // connected, but no answer came in time
  };

  explicit SingleInstance(const QString& key, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is now the running instance.
  bool TryBecomeFirst();
  // Asks the running instance to come to the front. True when delivered.
  bool ActivateRunning(int timeoutMs = 2000);
  // Sends a toggle or stop message to the running instance and waits, up to
  // timeoutMs for each step, until it is taken. Does not try to become the
  // running instance.
  SendResult SendToRunning(InstanceMessage message, int timeoutMs = 5000);

  QString SocketPath() const;

 signals:
  void activationRequested();
  void toggleRequested();
  void stopRequested();

 private:
  void OnNewConnection();
  void Take(QLocalSocket* socket, InstanceMessage message);
  void Emit(InstanceMessage message);

  QString key_;
  QString folder_;
  std::unique_ptr<InstanceLock> lock_;
  QLocalServer server_;
};
