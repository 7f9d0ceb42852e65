#include "app/globalhotkey.h"

#include <glog/logging.h>

#include <QCoreApplication>

namespace {

// Shift, control, alt and meta: the modifier bits a hot key may carry.
constexpr int kModifierMask = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

WinEventFilter::WinEventFilter(GlobalHotKey* hotkey) : hotkey_(hotkey) {}

WinEventFilter::~WinEventFilter() = default;

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent), filter_(new WinEventFilter(this)) {
  QCoreApplication::instance()->installNativeEventFilter(filter_);
}

GlobalHotKey::~GlobalHotKey() {
  LOG(INFO) << "~GlobalHotKey";
  // Only what this object registered is released: a registration of the
  // same combination made elsewhere in the program stays.
  for (auto it = registrations_.constBegin(); it != registrations_.constEnd(); ++it) Release(it.key(), this);
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(filter_);
  delete filter_;
}

void GlobalHotKey::SplitShortcut(const QKeySequence& sequence, int* key, int* modifiers) {
  const int code = sequence.isEmpty() ? 0 : sequence[0];
  *modifiers = code & kModifierMask;
  *key = code & ~kModifierMask;
}

bool GlobalHotKey::SetShortcut(const QKeySequence& sequence) {
  SplitShortcut(sequence, &key_, &modifiers_);
  NativeCombination combination;
  const bool mapped = ToNative(key_, modifiers_, &combination);
  // The table entry stays even when the registration fails.
  registrations_.insert(combination, this);
  if (!mapped) return false;
  return Grab(combination, this);
}

bool GlobalHotKey::RegisterShortcut(const QKeySequence& sequence) {
  int key = 0;
  int modifiers = 0;
  SplitShortcut(sequence, &key, &modifiers);
  NativeCombination combination;
  if (!ToNative(key, modifiers, &combination)) return false;
  return Grab(combination, nullptr);
}

bool GlobalHotKey::UnregisterShortcut(const QKeySequence& sequence) {
  int key = 0;
  int modifiers = 0;
  SplitShortcut(sequence, &key, &modifiers);
  NativeCombination combination;
  if (!ToNative(key, modifiers, &combination)) return false;
  return Release(combination, nullptr);
}
