#include "engine/keptpicture.h"

#include <algorithm>
#include <cstring>

#include "engine/swshelper.h"

namespace {

// More rectangles than this for one place become their bounding box.
constexpr size_t kMaxRects = 16;
// More places than this and the others are forgotten (they get whole
// pictures).
constexpr size_t kMaxPlaces = 64;

bool Contains(const ScreenRect& outer, const ScreenRect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

}  // namespace

KeptPicture::KeptPicture(int width, int height, int pictureSize)
    : width_(width), height_(height), pictureSize_(pictureSize) {}

bool KeptPicture::Update(uint8_t* place) {
  lastCopied_ = 0;
  if (newest_ == nullptr) return false;
  if (place == newest_) return true;
  if (place < newest_ + pictureSize_ && newest_ < place + pictureSize_) return false;
  auto found = places_.find(place);
  if (found == places_.end()) {
    memcpy(place, newest_, pictureSize_);
    lastCopied_ = pictureSize_;
    return true;
  }
  for (const ScreenRect& rect : found->second) lastCopied_ += CopyRect(newest_, place, rect);
  return true;
}

void KeptPicture::Changed(uint8_t* place, const std::vector<ScreenRect>& rects) {
  for (const ScreenRect& rect : rects) {
    ScreenRect block;
    if (!WholeBlocks(rect, width_, height_, &block)) continue;
    for (auto& [other, pending] : places_) {
      if (other != place) Add(&pending, block);
    }
  }
  auto found = places_.find(place);
  if (found != places_.end()) {
    found->second.clear();
  } else {
    if (places_.size() >= kMaxPlaces) places_.clear();
    places_.emplace(place, Pending{});
  }
  newest_ = place;
}

// Every other place then lacks the whole picture, as one never seen.
void KeptPicture::Replaced(uint8_t* place) {
  places_.clear();
  places_.emplace(place, Pending{});
  newest_ = place;
}

void KeptPicture::Add(Pending* pending, const ScreenRect& rect) {
  Pending& rects = *pending;
  for (const ScreenRect& known : rects) {
    if (Contains(known, rect)) return;
  }
  rects.erase(std::remove_if(rects.begin(), rects.end(), [&](const ScreenRect& known) { return Contains(rect, known); }),
              rects.end());
  rects.push_back(rect);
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

// One rectangle (even left and top) of the three planes; rows that span
// the whole width are copied in one piece.
int64_t KeptPicture::CopyRect(const uint8_t* from, uint8_t* to, const ScreenRect& rect) const {
  const int chromaStride = (width_ + 1) / 2;
  const int64_t lumaPlane = static_cast<int64_t>(width_) * height_;
  const int64_t chromaPlane = static_cast<int64_t>(chromaStride) * ((height_ + 1) / 2);
  struct Plane {
    int64_t start;
    int stride;
    int left;
    int right;
    int top;
    int bottom;
  };
  const Plane planes[3] = {
      {0, width_, rect.left, rect.right, rect.top, rect.bottom},
      {lumaPlane, chromaStride, rect.left / 2, (rect.right + 1) / 2, rect.top / 2, (rect.bottom + 1) / 2},
      {lumaPlane + chromaPlane, chromaStride, rect.left / 2, (rect.right + 1) / 2, rect.top / 2,
       (rect.bottom + 1) / 2},
  };
  int64_t copied = 0;
  for (const Plane& plane : planes) {
    const int width = plane.right - plane.left;
    if (width == plane.stride) {
      const int64_t at = plane.start + static_cast<int64_t>(plane.top) * plane.stride;
      const int64_t count = static_cast<int64_t>(plane.bottom - plane.top) * plane.stride;
      memcpy(to + at, from + at, count);
      copied += count;
      continue;
    }
    for (int y = plane.top; y < plane.bottom; ++y) {
      const int64_t at = plane.start + static_cast<int64_t>(y) * plane.stride + plane.left;
      memcpy(to + at, from + at, width);
      copied += width;
    }
  }
  return copied;
}
