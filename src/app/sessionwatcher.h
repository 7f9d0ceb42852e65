#pragma once

#include <QObject>
#include <memory>

class SessionWatcherBackend;

// Tells its owner what happens to the user's desktop session: the screen is
// locked or unlocked, the session manager asks to commit data, or the
// session is ending (shutdown or log-off), after which the owner must stop a
// running recording so that its file is finished, and go.
//
// On Linux the sources are the screen saver's ActiveChanged signal on the
// session bus, logind's Lock/Unlock signals for this process's session and
// its PrepareForShutdown signal on the system bus (ending), the session
// manager's commit-data request, and, once WatchTerminationSignal() was
// called, SIGTERM (ending). A missing bus or service is logged at INFO and
// skipped. The session manager's final "die" is no signal here: Qt quits the
// application for it (QCoreApplication::aboutToQuit).
//
// On Windows the sources are messages to a hidden top-level window of the
// watcher's own: WM_WTSSESSION_CHANGE lock and unlock of this logon session,
// WM_QUERYENDSESSION (commit data: the system asks whether the session may
// end, and another program may still refuse) and WM_ENDSESSION (ending).
// There is no termination signal to take over there.
//
// The session may end as soon as endingSession() has returned: it is
// emitted synchronously, so a slot connected directly (the default for an
// object of the GUI thread) finishes its work, the recording's file
// included, before the system goes on. A queued slot may never run.
//
// A commit-data request is not the end: the session manager sends it for a
// plain session save too, and before a log-out that the user may still
// cancel. The owner secures its data then (finishes a recording) but keeps
// running.
//
// Several sources may report the same lock; sessionLocked() and
// sessionUnlocked() are emitted only when the lock state changes, starting
// from "unlocked".
//
// Threads: GUI thread only. Create it there; the signals are emitted there.
class SessionWatcher : public QObject {
  Q_OBJECT

 public:
  explicit SessionWatcher(QObject* parent = nullptr);
  ~SessionWatcher() override;

  SessionWatcher(const SessionWatcher&) = delete;
  SessionWatcher& operator=(const SessionWatcher&) = delete;

  // Takes over SIGTERM: the signal no longer ends the process but emits
  // endingSession() from the event loop. The owner is then expected to end
  // the program itself once the recording is finished. One watcher at a
  // time holds SIGTERM; its destruction gives the previous disposition back.
  // False when another watcher holds it or the handler cannot be set up,
  // and always on Windows, which has no such signal for a windowed program.
  bool WatchTerminationSignal();

  // True between a lock and the next unlock.
  bool IsLocked() const;

 signals:
  void sessionLocked();
  void sessionUnlocked();
  // The session manager asks the program to save its data; the session may
  // go on afterwards.
  void commitDataRequested();
  void endingSession();

 private:
  friend class SessionWatcherBackend;

  // Called by the platform part for every report of a source.
  void ReportLocked(bool locked);
  void ReportEnding();
  void ReportCommitData();

  bool locked_ = false;
  std::unique_ptr<SessionWatcherBackend> backend_;
};
