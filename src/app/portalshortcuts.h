#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "core/appsettings.h"

class PortalShortcutsBackend;

// The program's two hot keys as global shortcuts of the desktop portal
// (org.freedesktop.portal.GlobalShortcuts), for Wayland desktops, where no
// program can take keys system-wide itself.
//
// Everything is asynchronous: the object first asks whether the portal has
// the interface (its "version" property), then Bind() creates a shortcuts
// session and binds "start-pause" and "stop" with the user's combinations
// as preferred triggers; the desktop may ask the user once. The portal's
// Activated signal for this session then emits startPauseActivated() or
// stopActivated(); activations of other sessions, and signals that do not
// come from the portal, are ignored. A later Bind() closes the session and
// binds again in a new one.
//
// A portal without the interface (or no session bus) makes the object
// unavailable: unavailable() is emitted once and Bind() does nothing. A user
// who declines the binding, or a portal failure, is logged; the hot keys
// then simply never fire.
//
// Threads: GUI thread only; the signals are emitted there. No call waits
// for the bus.
class PortalShortcuts : public QObject {
  Q_OBJECT

 public:
  enum class State {
    Probing,      // asking whether the portal has the interface
    Unavailable,  // no bus, or the portal has no global shortcuts
    Idle,         // the portal has them; nothing bound yet
    Binding,      // session or binding requested, no answer yet
    Bound,        // the portal bound the shortcuts
    Declined,     // the user declined in the portal's dialog
    Failed,       // the portal refused or failed
  };

  // On the user's session bus.
  explicit PortalShortcuts(QObject* parent = nullptr);
  // On the bus at busAddress (a private bus in tests), through a connection
  // named "quillon-portal-shortcuts".
  PortalShortcuts(const QString& busAddress, QObject* parent);
  ~PortalShortcuts() override;

  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  // Binds the two combinations, replacing an earlier binding. Before the
  // portal's answer about the interface the combinations are kept and bound
  // once it has answered.
  void Bind(const HotKeySetting& startPause, const HotKeySetting& stop);

  State GetState() const { return state_; }
  // The portal's session handle while one is open; empty otherwise.
  QString SessionHandle() const;

  // A combination in the freedesktop shortcuts notation
  // ("ALT+9", "CTRL+SHIFT+F5"); empty for a key without a name there.
  static QString TriggerText(int modifiers, int key);

 signals:
  void startPauseActivated();
  void stopActivated();
  void unavailable();
  void stateChanged(PortalShortcuts::State state);

 private:
  friend class PortalShortcutsBackend;

  void SetState(State state);

  State state_ = State::Probing;
  std::unique_ptr<PortalShortcutsBackend> backend_;
};

// A PortalShortcuts for this session when it should use one: a Wayland
// session on Linux. Null on X11 sessions and on Windows, where the
// program's own key grabs and hot keys work.
PortalShortcuts* CreatePortalShortcuts(QObject* parent);
