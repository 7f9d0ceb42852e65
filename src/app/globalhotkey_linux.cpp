// Global hot keys on X11: a passive grab of the key on the root window of the
// application's own connection, so that the key presses reach the native
// event filters of the application. The grab is made for the combination's
// modifier mask and again with Caps Lock, Num Lock and both on; another
// client's grab of any of them (BadAccess) means the combination is taken.
// The X server lets one client grab the same combination twice, so this file
// keeps the program's own registrations to refuse a second one.

#include <X11/keysym.h>
#include <glog/logging.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QVector>
#include <QX11Info>
#include <cstdlib>
#include <memory>

#include "app/globalhotkey.h"

namespace {

struct KeyMapping {
  int key;
  quint32 keysym;
};

// Qt key code -> X keysym. The arithmetic operators and the comma are the
// keypad's keys; digits, letters and F1 ... F24 are handled in NativeKeySym.
constexpr KeyMapping kKeyTable[] = {
    {Qt::Key_Space, XK_space},          {Qt::Key_Asterisk, XK_KP_Multiply}, {Qt::Key_Plus, XK_KP_Add},
    {Qt::Key_Comma, XK_KP_Separator},   {Qt::Key_Minus, XK_KP_Subtract},    {Qt::Key_Slash, XK_KP_Divide},
    {Qt::Key_Escape, XK_Escape},        {Qt::Key_Tab, XK_Tab},              {Qt::Key_Backtab, XK_Tab},
    {Qt::Key_Backspace, XK_BackSpace},  {Qt::Key_Return, XK_Return},        {Qt::Key_Enter, XK_Return},
    {Qt::Key_Insert, XK_Insert},        {Qt::Key_Delete, XK_Delete},        {Qt::Key_Pause, XK_Pause},
    {Qt::Key_Print, XK_Print},          {Qt::Key_Clear, XK_Clear},          {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},              {Qt::Key_Left, XK_Left},            {Qt::Key_Up, XK_Up},
    {Qt::Key_Right, XK_Right},          {Qt::Key_Down, XK_Down},            {Qt::Key_PageUp, XK_Prior},
    {Qt::Key_PageDown, XK_Next},
};

// Qt modifier bit -> X core modifier. Alt is Mod1 and Meta (the Super key)
// Mod4 in the keyboard maps X servers ship.
struct ModifierMapping {
  int modifier;
  quint32 mask;
};

constexpr ModifierMapping kModifierTable[] = {
    {Qt::ShiftModifier, XCB_MOD_MASK_SHIFT},
    {Qt::ControlModifier, XCB_MOD_MASK_CONTROL},
    {Qt::AltModifier, XCB_MOD_MASK_1},
    {Qt::MetaModifier, XCB_MOD_MASK_4},
};

// The modifiers a key press is matched on; lock states are left out.
constexpr quint32 kMatchedModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

struct KeySymbolsDeleter {
  void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

// One combination this program holds: who holds it (null for a
// registration test) and the modifier masks actually grabbed.
struct HeldGrab {
  GlobalHotKey* owner = nullptr;
  QVector<quint16> masks;
};

QHash<GlobalHotKey::NativeCombination, HeldGrab>& HeldGrabs() {
  static QHash<GlobalHotKey::NativeCombination, HeldGrab> held;
  return held;
}

// The application's X connection; null on other platforms (offscreen).
xcb_connection_t* Connection() {
  if (!QX11Info::isPlatformX11()) return nullptr;
  return QX11Info::connection();
}

// The first keycode that produces keysym; 0 when none does.
xcb_keycode_t KeycodeOf(xcb_key_symbols_t* symbols, xcb_keysym_t keysym) {
  XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, keysym));
  if (!codes) return 0;
  return codes.get()[0] == XCB_NO_SYMBOL ? 0 : codes.get()[0];
}

// The core modifier that Num Lock sets (Mod2 on most keyboards); 0 when the
// keyboard has none.
quint16 NumLockMask(xcb_connection_t* connection, xcb_key_symbols_t* symbols) {
  XcbPtr<xcb_keycode_t> numlock(xcb_key_symbols_get_keycode(symbols, XK_Num_Lock));
  if (!numlock) return 0;
  XcbPtr<xcb_get_modifier_mapping_reply_t> mapping(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
  if (!mapping) return 0;
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
  const int per_modifier = mapping->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < per_modifier; ++i) {
      const xcb_keycode_t keycode = keycodes[modifier * per_modifier + i];
      if (keycode == 0) continue;
      for (const xcb_keycode_t* n = numlock.get(); *n != XCB_NO_SYMBOL; ++n) {
        if (*n == keycode) return static_cast<quint16>(1u << modifier);
      }
    }
  }
  return 0;
}

// The combination's mask alone and with Caps Lock, Num Lock and both.
QVector<quint16> LockVariants(quint16 mask, quint16 numlock) {
  QVector<quint16> variants{mask, static_cast<quint16>(mask | XCB_MOD_MASK_LOCK)};
  if (numlock != 0 && numlock != XCB_MOD_MASK_LOCK) {
    variants.append(mask | numlock);
    variants.append(mask | numlock | XCB_MOD_MASK_LOCK);
  }
  return variants;
}

void Ungrab(xcb_connection_t* connection, xcb_keycode_t keycode, const QVector<quint16>& masks) {
  const xcb_window_t root = QX11Info::appRootWindow();
  for (quint16 mask : masks) xcb_ungrab_key(connection, keycode, root, mask);
  xcb_flush(connection);
}

}  // namespace

quint32 GlobalHotKey::NativeKeySym(int key) {
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
    return static_cast<quint32>(key);  // Latin-1 keysyms equal the Qt codes
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return XK_F1 + static_cast<quint32>(key - Qt::Key_F1);
  for (const KeyMapping& mapping : kKeyTable) {
    if (mapping.key == key) return mapping.keysym;
  }
  return 0;
}

quint32 GlobalHotKey::NativeModifiers(int modifiers) {
  quint32 mask = 0;
  for (const ModifierMapping& mapping : kModifierTable) {
    if (modifiers & mapping.modifier) mask |= mapping.mask;
  }
  return mask;
}

bool GlobalHotKey::ToNative(int key, int modifiers, NativeCombination* combination) {
  *combination = NativeCombination(0, NativeModifiers(modifiers));
  const quint32 keysym = NativeKeySym(key);
  if (keysym == 0) {
    LOG(ERROR) << "hot key has no key mapping,key=" << key;
    return false;
  }
  xcb_connection_t* connection = Connection();
  if (!connection) {
    LOG(ERROR) << "global hot keys need an X11 connection";
    return false;
  }
  KeySymbols symbols(xcb_key_symbols_alloc(connection));
  const xcb_keycode_t keycode = symbols ? KeycodeOf(symbols.get(), keysym) : 0;
  if (keycode == 0) {
    LOG(ERROR) << "no keycode for hot key,keysym=" << keysym;
    return false;
  }
  combination->first = keycode;
  return true;
}

bool GlobalHotKey::Grab(const NativeCombination& combination, GlobalHotKey* owner) {
  xcb_connection_t* connection = Connection();
  if (!connection) return false;
  const xcb_keycode_t keycode = static_cast<xcb_keycode_t>(combination.first);
  if (HeldGrabs().contains(combination)) {
    LOG(ERROR) << "hot key is already registered,keycode=" << combination.first
               << ",modifiers=" << combination.second;
    return false;
  }
  KeySymbols symbols(xcb_key_symbols_alloc(connection));
  const QVector<quint16> variants =
      LockVariants(static_cast<quint16>(combination.second), NumLockMask(connection, symbols.get()));
  const xcb_window_t root = QX11Info::appRootWindow();
  QVector<xcb_void_cookie_t> cookies;
  for (quint16 mask : variants) {
    cookies.append(xcb_grab_key_checked(connection, 0, root, mask, keycode, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC));
  }
  QVector<quint16> grabbed;
  int error_code = 0;
  for (int i = 0; i < cookies.size(); ++i) {
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection, cookies[i]));
    if (!error) {
      grabbed.append(variants[i]);
    } else if (error_code == 0 || error->error_code == XCB_ACCESS) {
      error_code = error->error_code;
    }
  }
  if (error_code != 0) {
    Ungrab(connection, keycode, grabbed);
    LOG(ERROR) << (error_code == XCB_ACCESS ? "hot key is taken by another program" : "grab hot key failed")
               << ",keycode=" << combination.first << ",modifiers=" << combination.second
               << ",error=" << error_code;
    return false;
  }
  HeldGrabs().insert(combination, HeldGrab{owner, grabbed});
  return true;
}

bool GlobalHotKey::Release(const NativeCombination& combination, const GlobalHotKey* owner) {
  auto it = HeldGrabs().find(combination);
  if (it == HeldGrabs().end()) return false;
  if (owner && it->owner != owner) return false;
  if (xcb_connection_t* connection = Connection()) {
    Ungrab(connection, static_cast<xcb_keycode_t>(combination.first), it->masks);
  }
  HeldGrabs().erase(it);
  return true;
}

bool WinEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long* result) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
  const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
  // Grabbed presses are reported on the root window; presses in the
  // program's own windows are not hot keys.
  if (press->event != QX11Info::appRootWindow()) return false;
  const GlobalHotKey::NativeCombination combination(press->detail, press->state & kMatchedModifiers);
  const auto it = hotkey_->registrations_.constFind(combination);
  if (it == hotkey_->registrations_.constEnd() || it.value() == nullptr) return false;
  emit hotkey_->activated();
  return true;
}
