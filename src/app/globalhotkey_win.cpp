// Global hot keys on Windows: RegisterHotKey without a window, so that the
// WM_HOTKEY messages go to the queue of the registering thread (the GUI
// thread), where the application's native event filters see them before
// they are dispatched. Windows refuses a combination that any hot key holds
// already, another program's or this thread's. Each combination has its own
// registration identifier, and this file keeps the program's own
// registrations, so that a hot key releases only what it registered.

#include <windows.h>

#include <glog/logging.h>

#include <QCoreApplication>
#include <QThread>

#include "app/globalhotkey.h"

namespace {

struct KeyMapping {
  int key;
  quint32 virtual_key;
};

// Qt key code -> virtual-key code. The punctuation keys of the main
// keyboard have virtual keys of their own (named after the US layout, where
// VK_OEM_1 is the ;: key, VK_OEM_2 /?, VK_OEM_3 `~, VK_OEM_4 [{, VK_OEM_5 \|,
// VK_OEM_6 ]}, VK_OEM_7 '"; VK_OEM_PLUS is the =+ key); Qt reports a
// shifted one by the character it gives, so both characters of a key map to
// it. The asterisk has no main-keyboard key of its own and stays on the
// keypad's. The keypad's operator keys come with Qt's keypad bit; digits,
// letters and F1 ... F24 are handled in NativeKeySym.
constexpr KeyMapping kKeyTable[] = {
    {Qt::Key_Space, VK_SPACE},
    {Qt::Key_Semicolon, VK_OEM_1},
    {Qt::Key_Colon, VK_OEM_1},
    {Qt::Key_Slash, VK_OEM_2},
    {Qt::Key_Question, VK_OEM_2},
    {Qt::Key_QuoteLeft, VK_OEM_3},
    {Qt::Key_AsciiTilde, VK_OEM_3},
    {Qt::Key_BracketLeft, VK_OEM_4},
    {Qt::Key_BraceLeft, VK_OEM_4},
    {Qt::Key_Backslash, VK_OEM_5},
    {Qt::Key_Bar, VK_OEM_5},
    {Qt::Key_BracketRight, VK_OEM_6},
    {Qt::Key_BraceRight, VK_OEM_6},
    {Qt::Key_Apostrophe, VK_OEM_7},
    {Qt::Key_QuoteDbl, VK_OEM_7},
    {Qt::Key_Equal, VK_OEM_PLUS},
    {Qt::Key_Plus, VK_OEM_PLUS},
    {Qt::Key_Comma, VK_OEM_COMMA},
    {Qt::Key_Less, VK_OEM_COMMA},
    {Qt::Key_Minus, VK_OEM_MINUS},
    {Qt::Key_Underscore, VK_OEM_MINUS},
    {Qt::Key_Period, VK_OEM_PERIOD},
    {Qt::Key_Greater, VK_OEM_PERIOD},
    {Qt::Key_Asterisk, VK_MULTIPLY},
    {Qt::KeypadModifier | Qt::Key_Asterisk, VK_MULTIPLY},
    {Qt::KeypadModifier | Qt::Key_Plus, VK_ADD},
    {Qt::KeypadModifier | Qt::Key_Minus, VK_SUBTRACT},
    {Qt::KeypadModifier | Qt::Key_Slash, VK_DIVIDE},
    {Qt::KeypadModifier | Qt::Key_Period, VK_DECIMAL},
    {Qt::KeypadModifier | Qt::Key_Comma, VK_SEPARATOR},
    {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Tab, VK_TAB},
    {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Backspace, VK_BACK},
    {Qt::Key_Return, VK_RETURN},
    {Qt::Key_Enter, VK_RETURN},
    {Qt::Key_Insert, VK_INSERT},
    {Qt::Key_Delete, VK_DELETE},
    {Qt::Key_Pause, VK_PAUSE},
    {Qt::Key_Print, VK_PRINT},
    {Qt::Key_Clear, VK_CLEAR},
    {Qt::Key_Home, VK_HOME},
    {Qt::Key_End, VK_END},
    {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},
    {Qt::Key_Down, VK_DOWN},
    {Qt::Key_PageUp, VK_PRIOR},
    {Qt::Key_PageDown, VK_NEXT},
};

struct ModifierMapping {
  int modifier;
  quint32 flag;
};

constexpr ModifierMapping kModifierTable[] = {
    {Qt::ShiftModifier, MOD_SHIFT},
    {Qt::ControlModifier, MOD_CONTROL},
    {Qt::AltModifier, MOD_ALT},
    {Qt::MetaModifier, MOD_WIN},
};

// The modifier flags a combination is made of and a WM_HOTKEY reports.
constexpr quint32 kModifierFlags = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

// Each press of a combination fires once: without MOD_NOREPEAT a held key
// repeats WM_HOTKEY at the keyboard's repeat rate, and a start/pause key
// held a moment too long would start a recording and pause it at once.
// Windows 7 and later; WM_HOTKEY does not report the flag.
constexpr quint32 kRegistrationFlags = MOD_NOREPEAT;

// The registration identifier of a combination: the modifier flags above the
// virtual key, so that no two combinations share one (an identifier names
// the registration UnregisterHotKey releases). The values stay below
// 0x1000, inside the range 0x0000 ... 0xBFFF left to applications.
int RegistrationId(const GlobalHotKey::NativeCombination& combination) {
  return static_cast<int>(((combination.second & kModifierFlags) << 8) | (combination.first & 0xFF));
}

// The combinations this program holds and who holds each (null for a
// registration test).
QHash<GlobalHotKey::NativeCombination, const GlobalHotKey*>& HeldHotKeys() {
  static QHash<GlobalHotKey::NativeCombination, const GlobalHotKey*> held;
  return held;
}

// Hot keys without a window belong to the thread that registers them, and
// only the GUI thread's messages pass the application's native event
// filters.
bool OnGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) return true;
  LOG(ERROR) << "global hot keys are registered on the GUI thread only";
  return false;
}

}  // namespace

quint32 GlobalHotKey::NativeKeySym(int key) {
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
    return static_cast<quint32>(key);  // the virtual keys of digits and letters equal the Qt codes
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + static_cast<quint32>(key - Qt::Key_F1);
  for (const KeyMapping& mapping : kKeyTable) {
    if (mapping.key == key) return mapping.virtual_key;
  }
  return 0;
}

quint32 GlobalHotKey::NativeModifiers(int modifiers) {
  quint32 flags = 0;
  for (const ModifierMapping& mapping : kModifierTable) {
    if (modifiers & mapping.modifier) flags |= mapping.flag;
  }
  return flags;
}

bool GlobalHotKey::ToNative(int key, int modifiers, NativeCombination* combination) {
  *combination = NativeCombination(NativeKeySym(key), NativeModifiers(modifiers));
  if (combination->first == 0) {
    LOG(ERROR) << "hot key has no key mapping,key=" << key;
    return false;
  }
  return true;
}

bool GlobalHotKey::Grab(const NativeCombination& combination, GlobalHotKey* owner) {
  if (!OnGuiThread()) return false;
  if (HeldHotKeys().contains(combination)) {
    LOG(ERROR) << "hot key is already registered,vk=" << combination.first << ",modifiers=" << combination.second;
    return false;
  }
  if (!RegisterHotKey(nullptr, RegistrationId(combination), combination.second | kRegistrationFlags,
                      combination.first)) {
    const DWORD error = GetLastError();
    LOG(ERROR) << (error == ERROR_HOTKEY_ALREADY_REGISTERED ? "hot key is taken by another program"
                                                            : "register hot key failed")
               << ",vk=" << combination.first << ",modifiers=" << combination.second << ",error=" << error;
    return false;
  }
  HeldHotKeys().insert(combination, owner);
  return true;
}

bool GlobalHotKey::Release(const NativeCombination& combination, const GlobalHotKey* owner) {
  auto it = HeldHotKeys().find(combination);
  if (it == HeldHotKeys().end()) return false;
  if (owner && it.value() != owner) return false;
  if (!OnGuiThread()) return false;
  if (!UnregisterHotKey(nullptr, RegistrationId(combination))) {
    LOG(WARNING) << "unregister hot key failed,vk=" << combination.first << ",modifiers=" << combination.second
                 << ",error=" << GetLastError();
  }
  HeldHotKeys().erase(it);
  return true;
}

bool WinEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long* /*result*/) {
  if (eventType != "windows_generic_MSG") return false;
  const MSG* msg = static_cast<const MSG*>(message);
  if (msg->message != WM_HOTKEY) return false;
  // lParam: the virtual key in the high word, the modifier flags in the low.
  const GlobalHotKey::NativeCombination combination(HIWORD(msg->lParam), LOWORD(msg->lParam) & kModifierFlags);
  const auto it = hotkey_->registrations_.constFind(combination);
  if (it == hotkey_->registrations_.constEnd() || it.value() == nullptr) return false;
  emit hotkey_->activated();
  return true;
}
