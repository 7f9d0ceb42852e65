// Session events on Linux.
//
//   screen lock     org.freedesktop.ScreenSaver ActiveChanged(bool) on the
//                   session bus (true: locked), and logind's Lock/Unlock
//                   signals of our own session on the system bus
//   session ending  logind's PrepareForShutdown(true), SIGTERM (on request)
//   commit data     the session manager's commit-data request (a session
//                   save, or a log-out that may still be cancelled)
//
// SIGTERM goes through a socket pair: the handler only writes one byte, and a
// socket notifier on the GUI thread reads it and reports. The pair is made
// once and kept for the life of the process, so a handler that runs late
// never writes into a closed (or reused) descriptor.

#include <fcntl.h>
#include <glog/logging.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <memory>

#include "app/dbusnames_linux.h"
#include "app/sessionwatcher.h"

namespace {

// [0] is written by the handler, [1] is read on the GUI thread.
int g_termPair[2] = {-1, -1};
struct sigaction g_previousTerm;
SessionWatcherBackend* g_termOwner = nullptr;

void OnTermSignal(int) {
  const int saved = errno;
  const char byte = 1;
  ssize_t written = ::write(g_termPair[0], &byte, 1);
  (void)written;
  errno = saved;
}

bool MakeTermPair() {
  if (g_termPair[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_termPair) != 0) {
    LOG(ERROR) << "socketpair for SIGTERM failed,errno is " << errno;
    g_termPair[0] = g_termPair[1] = -1;
    return false;
  }
  return true;
}

// Reads every byte waiting on the read end; true when there was any.
bool DrainTermPair() {
  bool any = false;
  char buffer[64];
  while (::read(g_termPair[1], buffer, sizeof(buffer)) > 0) any = true;
  return any;
}

// The object path of this process's logind session, or an empty string.
QString FindLogindSession(QDBusConnection bus) {
  QDBusMessage call;
  const QByteArray id = qgetenv("XDG_SESSION_ID");
  if (!id.isEmpty()) {
    call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "GetSession");
    call << QString::fromUtf8(id);
  } else {
    call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "GetSessionByPID");
    call << static_cast<quint32>(::getpid());
  }
  const QDBusMessage reply = bus.call(call, QDBus::Block, kDbusCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    LOG(INFO) << "no logind session for this process: " << reply.errorMessage().toStdString();
    return QString();
  }
  return reply.arguments().first().value<QDBusObjectPath>().path();
}

}  // namespace

// The Linux part of SessionWatcher: the D-Bus subscriptions, the session
// manager connection and the SIGTERM notifier. GUI thread only.
class SessionWatcherBackend : public QObject {
  Q_OBJECT

 public:
  explicit SessionWatcherBackend(SessionWatcher* owner) : owner_(owner) {
    WatchSessionBus();
    WatchSystemBus();
    WatchSessionManager();
  }

  ~SessionWatcherBackend() override {
    if (g_termOwner == this) {
      ::sigaction(SIGTERM, &g_previousTerm, nullptr);
      g_termOwner = nullptr;
    }
  }

  bool WatchTermination() {
    if (g_termOwner == this) return true;
    if (g_termOwner) {
      LOG(ERROR) << "SIGTERM is already watched by another session watcher";
      return false;
    }
    if (!MakeTermPair()) return false;
    DrainTermPair();
    struct sigaction action {};
    action.sa_handler = OnTermSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, &g_previousTerm) != 0) {
      LOG(ERROR) << "sigaction for SIGTERM failed,errno is " << errno;
      return false;
    }
    g_termOwner = this;
    termNotifier_ = std::make_unique<QSocketNotifier>(g_termPair[1], QSocketNotifier::Read);
    connect(termNotifier_.get(), &QSocketNotifier::activated, this, &SessionWatcherBackend::OnTermReadable);
    LOG(INFO) << "watching SIGTERM";
    return true;
  }

 private slots:
  void onScreenSaverActiveChanged(bool active) { owner_->ReportLocked(active); }
  void onLogindLock() { owner_->ReportLocked(true); }
  void onLogindUnlock() { owner_->ReportLocked(false); }
  void onPrepareForShutdown(bool starting) {
    if (!starting) return;
    LOG(INFO) << "logind prepares for shutdown";
    owner_->ReportEnding();
  }

 private:
  void WatchSessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      LOG(INFO) << "session bus is not available, screen saver lock is not watched";
      return;
    }
    // Any sender: the screen saver's signal is matched by interface and path.
    if (!bus.connect(QString(), kScreenSaverPath, kScreenSaverInterface, "ActiveChanged", this,
                     SLOT(onScreenSaverActiveChanged(bool)))) {
      LOG(INFO) << "cannot watch the screen saver: " << bus.lastError().message().toStdString();
      return;
    }
    if (!bus.interface()->isServiceRegistered(kScreenSaverInterface)) {
      LOG(INFO) << "org.freedesktop.ScreenSaver is not running now, its lock signal is watched anyway";
    }
  }

  void WatchSystemBus() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
      LOG(INFO) << "system bus is not available, logind is not watched";
      return;
    }
    if (!bus.interface()->isServiceRegistered(kLogindService)) {
      LOG(INFO) << "logind is not available, its lock and shutdown signals are not watched";
      return;
    }
    bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForShutdown", this,
                SLOT(onPrepareForShutdown(bool)));
    const QString session = FindLogindSession(bus);
    if (session.isEmpty()) return;
    bus.connect(kLogindService, session, kLogindSession, "Lock", this, SLOT(onLogindLock()));
    bus.connect(kLogindService, session, kLogindSession, "Unlock", this, SLOT(onLogindUnlock()));
    LOG(INFO) << "watching logind session " << session.toStdString();
  }

  void WatchSessionManager() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
      LOG(INFO) << "no GUI application, the session manager is not watched";
      return;
    }
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
      LOG(INFO) << "session manager asks to commit data";
      owner_->ReportCommitData();
    });
  }

  void OnTermReadable() {
    if (!DrainTermPair()) return;
    LOG(INFO) << "SIGTERM received";
    owner_->ReportEnding();
  }

  SessionWatcher* owner_;
  std::unique_ptr<QSocketNotifier> termNotifier_;
};

SessionWatcher::SessionWatcher(QObject* parent)
    : QObject(parent), backend_(std::make_unique<SessionWatcherBackend>(this)) {}

SessionWatcher::~SessionWatcher() = default;

bool SessionWatcher::WatchTerminationSignal() { return backend_->WatchTermination(); }

#include "sessionwatcher_linux.moc"
