#include "app/globalhotkey.h"

// Placeholder until RegisterHotKey lands: no combination maps.
quint32 GlobalHotKey::NativeKeySym(int /*key*/) { return 0; }

quint32 GlobalHotKey::NativeModifiers(int /*modifiers*/) { return 0; }

bool GlobalHotKey::ToNative(int /*key*/, int /*modifiers*/, NativeCombination* /*combination*/) { return false; }

bool GlobalHotKey::Grab(const NativeCombination& /*combination*/, GlobalHotKey* /*owner*/) { return false; }

bool GlobalHotKey::Release(const NativeCombination& /*combination*/, const GlobalHotKey* /*owner*/) { return false; }

bool WinEventFilter::nativeEventFilter(const QByteArray& /*eventType*/, void* /*message*/, long* /*result*/) {
  return false;
}
