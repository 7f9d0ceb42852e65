/*
 * Sorts each captured frame by its damage: a missed or unknown one is converted whole, a still one
 * is skipped until the repeat interval has passed.
 */
#include "engine/unchangedframes.h"

#include "capture/framedamage.h"

UnchangedFrames::Action UnchangedFrames::Decide(const FrameDamage* damage, int64_t slot) {
  if (stale_ || damage == nullptr || damage->whole) {
    stale_ = false;
    return Action::ConvertWhole;
  }
  if (!damage->rects.empty()) return Action::ConvertChanges;
  // Checking INT64_MIN first keeps the subtraction from overflowing before anything was encoded.
  if (lastEncoded_ != INT64_MIN && slot - lastEncoded_ < repeatInterval_) {
    ++skipped_;
    return Action::Skip;
  }
  return Action::ConvertChanges;  // nothing to convert; encoded again
}

void UnchangedFrames::Encoded(int64_t slot) { lastEncoded_ = slot; }

bool UnchangedFrames::ClosingSlot(int64_t stopSlot) const {
  return lastEncoded_ != INT64_MIN && stopSlot > lastEncoded_;
}
