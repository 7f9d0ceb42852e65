/*
 * Keeps, for each queue address it knows, the rectangles in which the picture there lags behind
 * the kept one. Changed adds to every list; Refresh copies the listed rectangles and empties the
 * list, and an unknown address gets the whole picture. A change must be reported before the next
 * Refresh, or that place keeps old pixels there.
 */
#include "engine/slotrefresher.h"

#include <algorithm>
#include <cstring>

namespace {

// More rectangles than this for one place become their bounding box.
constexpr size_t kMaxRects = 16;
// More places than this and all are forgotten (they get whole pictures).
constexpr size_t kMaxSlots = 64;

bool Contains(const ScreenRect& outer, const ScreenRect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

}  // namespace

// The chroma sizes round up, so odd pictures fit: 5x3 takes 15 luma bytes plus twice 3 * 2, 27 in
// all.
SlotRefresher::SlotRefresher(int width, int height)
    : width_(width), height_(height), pictureSize_(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2)) {}

void SlotRefresher::Changed(const std::vector<ScreenRect>& rects) {
  for (const ScreenRect& rect : rects) {
    ScreenRect block;
    block.left = std::max<int32_t>(rect.left, 0) & ~1;
    block.top = std::max<int32_t>(rect.top, 0) & ~1;
    block.right = std::min<int32_t>(rect.right, width_);
    block.bottom = std::min<int32_t>(rect.bottom, height_);
    // Tested before the right and bottom edges are widened, so a rectangle outside the picture
    // cannot grow into a block.
    if (block.right <= block.left || block.bottom <= block.top) continue;
    // An odd edge grows by one, but not past the picture: 3 becomes 4, while 5 in a picture 5 wide
    // stays 5.
    if (block.right & 1) block.right = std::min(block.right + 1, width_);
    if (block.bottom & 1) block.bottom = std::min(block.bottom + 1, height_);
    for (auto& [slot, pending] : slots_) Add(&pending, block);
  }
}

// Every place then needs the whole picture, as one never seen.
void SlotRefresher::ChangedWhole() { slots_.clear(); }

void SlotRefresher::Add(Pending* pending, const ScreenRect& rect) {
  Pending& rects = *pending;
  for (const ScreenRect& known : rects) {
    if (Contains(known, rect)) return;
  }
  rects.erase(std::remove_if(rects.begin(), rects.end(), [&](const ScreenRect& known) { return Contains(rect, known); }),
              rects.end());
  rects.push_back(rect);
  // The 17th rectangle merges them all. The box may take in unchanged pixels, which costs copying
  // but does no harm, as the kept picture is right everywhere.
  if (rects.size() <= kMaxRects) return;
  ScreenRect box = rects.front();
  for (const ScreenRect& known : rects) {
    box.left = std::min(box.left, known.left);
    box.top = std::min(box.top, known.top);
    box.right = std::max(box.right, known.right);
    box.bottom = std::max(box.bottom, known.bottom);
  }
  rects.assign(1, box);
}

void SlotRefresher::Refresh(const uint8_t* kept, uint8_t* slot) {
  auto found = slots_.find(slot);
  if (found != slots_.end()) {
    lastCopied_ = 0;
    for (const ScreenRect& rect : found->second) lastCopied_ += CopyRect(kept, slot, rect);
    // The entry stays with an empty list, which means up to date; erasing it would force a whole
    // copy next time.
    found->second.clear();
    return;
  }
  memcpy(slot, kept, pictureSize_);
  lastCopied_ = pictureSize_;
  // Bounds the map. Clearing comes before the insert, so the place just filled is remembered.
  if (slots_.size() >= kMaxSlots) slots_.clear();
  slots_.emplace(slot, Pending{});
}

// One rectangle (even left and top) of the three planes.
int64_t SlotRefresher::CopyRect(const uint8_t* kept, uint8_t* slot, const ScreenRect& rect) const {
  int64_t copied = 0;
  const int lumaWidth = rect.right - rect.left;
  for (int y = rect.top; y < rect.bottom; ++y) {
    const int64_t at = static_cast<int64_t>(y) * width_ + rect.left;
    memcpy(slot + at, kept + at, lumaWidth);
    copied += lumaWidth;
  }
  const int chromaStride = (width_ + 1) / 2;
  const int64_t chromaPlane = static_cast<int64_t>(chromaStride) * ((height_ + 1) / 2);
  const int left = rect.left / 2;
  // Rounded up so an odd right edge keeps its last sample: columns 2 to 5 give left 1 and width 2.
  const int chromaWidth = (rect.right + 1) / 2 - left;
  const int64_t planes[2] = {static_cast<int64_t>(width_) * height_,
                             static_cast<int64_t>(width_) * height_ + chromaPlane};
  for (const int64_t plane : planes) {
    for (int y = rect.top / 2; y < (rect.bottom + 1) / 2; ++y) {
      const int64_t at = plane + static_cast<int64_t>(y) * chromaStride + left;
      memcpy(slot + at, kept + at, chromaWidth);
      copied += chromaWidth;
    }
  }
  return copied;
}
