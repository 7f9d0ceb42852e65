#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QPair>

class GlobalHotKey;

// The native event filter of one GlobalHotKey: recognises the key presses of
// the hot key's combination among the window system's events and emits the
// hot key's activated(). Installed on the application by the hot key.
class WinEventFilter : public QAbstractNativeEventFilter {
 public:
  explicit WinEventFilter(GlobalHotKey* hotkey);
  ~WinEventFilter() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

 private:
  GlobalHotKey* hotkey_;
};

// One system-wide key combination owned by a Qt object: activated() is
// emitted whenever the combination is pressed, whichever program has the
// focus. On X11 the combination is a passive key grab on the root window
// (also with Caps Lock and Num Lock on) of the application's connection; on
// Windows a hot key of the GUI thread (RegisterHotKey without a window),
// whose WM_HOTKEY messages arrive in that thread's queue.
//
// GUI thread only: created, registered and deleted there; the key presses
// arrive through the application's native event filters on that thread.
class GlobalHotKey : public QObject {
  Q_OBJECT

 public:
  // A combination as the window system sees it: (native key, native
  // modifiers). On X11 the key is the keycode and the modifiers the core
  // modifier mask without the lock variants; on Windows the virtual-key
  // code and the MOD_ALT/MOD_CONTROL/MOD_SHIFT/MOD_WIN flags.
  using NativeCombination = QPair<quint32, quint32>;

  explicit GlobalHotKey(QObject* parent = nullptr);
  ~GlobalHotKey() override;

  // Answers to the sequence's first key combination from now on and
  // registers it system-wide. False when the combination is taken (by
  // another program or by this one) or cannot be registered; the object
  // then still answers to it in its own table.
  bool SetShortcut(const QKeySequence& sequence);

  // Registration test: registers the combination as SetShortcut does, but
  // for no object. UnregisterShortcut releases this program's registration
  // of the combination; false when it holds none.
  static bool RegisterShortcut(const QKeySequence& sequence);
  static bool UnregisterShortcut(const QKeySequence& sequence);

  // The sequence's first key code split into its key part and its modifier
  // part (shift, control, alt, meta). An empty sequence gives 0 and 0.
  static void SplitShortcut(const QKeySequence& sequence, int* key, int* modifiers);
  // The native key of a Qt key code (the X keysym; on Windows the
  // virtual-key code); 0 for a key that has no hot-key mapping.
  static quint32 NativeKeySym(int key);
  // The native modifiers of Qt modifier bits (the X core modifier mask; on
  // Windows the MOD_* flags).
  static quint32 NativeModifiers(int modifiers);

 signals:
  void activated();

 private:
  friend class WinEventFilter;

  // The native form of (key, modifiers); false when the key has no native
  // code here (no mapping, no window-system connection). The modifiers are
  // filled in either case.
  static bool ToNative(int key, int modifiers, NativeCombination* combination);
  // Takes the combination system-wide for owner (null: a registration test).
  static bool Grab(const NativeCombination& combination, GlobalHotKey* owner);
  // Releases the combination if this program holds it: only owner's
  // registration when owner is set, whoever's otherwise.
  static bool Release(const NativeCombination& combination, const GlobalHotKey* owner);

  QHash<NativeCombination, GlobalHotKey*> registrations_;
  int key_ = 0;
  int modifiers_ = 0;
  WinEventFilter* filter_ = nullptr;
};
