#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <string>
#include <vector>

// A private session bus (a dbus-daemon that starts no services) and, on
// demand, the fake ScreenCast portal (fakeportal.py) on it. While the
// object lives DBUS_SESSION_BUS_ADDRESS names the private bus.
class PrivateSessionBus {
 public:
  PrivateSessionBus() = default;
  ~PrivateSessionBus();

  // False with the reason when the bus cannot be started.
  bool Start(std::string* error);
  // Starts the portal with this configuration (see fakeportal.py; "log" is
  // filled in) and waits until it answers. False with the reason.
  bool StartPortal(const QJsonObject& config, std::string* error);
  void StopPortal();
  // Makes the portal close its sessions, with the Closed signal (as when
  // the user stops sharing). False when it does not run.
  bool CloseSessions();
  // The options of every call of `method` the portal received, in order.
  std::vector<QJsonObject> Calls(const QString& method) const;

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QProcess portal_;
  QByteArray oldAddress_;
  bool addressSet_ = false;
};
