#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <memory>

#include "app/instancelock.h"

// One running instance per user. The first instance holds the instance lock
// (InstanceLock: the system frees it when the process dies, so a crashed
// instance never blocks the next start) and listens on a local socket; a
// later instance sends the activation message there and exits.
//
// Both are the user's own (the lock file and socket in the user's runtime
// folder, XDG_RUNTIME_DIR, on Linux; a session-local mutex and a named pipe
// open to the user only on Windows), so no other user can block or wake the
// program.
//
// Threads: GUI thread only.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The activation message (2025 on Windows: WM_USER + 1001).
  static constexpr const char* kActivationMessage = "2025";

  explicit SingleInstance(const QString& key, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is now the running instance.
  bool TryBecomeFirst();
  // Asks the running instance to come to the front. True when delivered.
  bool ActivateRunning(int timeoutMs = 2000);

  QString SocketPath() const;

 signals:
  void activationRequested();

 private:
  void OnNewConnection();

  QString key_;
  QString folder_;
  std::unique_ptr<InstanceLock> lock_;
  QLocalServer server_;
};
