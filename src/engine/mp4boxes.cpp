/*
 * Walks the boxes that lie side by side in a byte range and finds one by type.
 */
#include "engine/mp4boxes.h"

namespace mp4 {

std::vector<Box> Children(const std::vector<uint8_t>& data, uint64_t begin, uint64_t end) {
  std::vector<Box> boxes;
  for (uint64_t at = begin; at + 8 <= end;) {
    Box box;
    box.offset = at;
    box.size = Read32(&data[at]);
    box.type.assign(reinterpret_cast<const char*>(&data[at + 4]), 4);
    if (box.size == 1) {
      if (at + 16 > end) break;
      box.size = Read64(&data[at + 8]);
      box.header = 16;
    }
    // A size below the header, 0 included, would stall the walk; comparing with end - at cannot
    // overflow as at + size could.
    if (box.size < box.header || box.size > end - at) break;
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

std::vector<Box> Children(const std::vector<uint8_t>& data, const Box& parent, uint32_t skip) {
  if (parent.BodySize() < skip) return {};
  return Children(data, parent.Body() + skip, parent.End());
}

// The result points into boxes, so it is valid only while that vector lives unchanged.
const Box* Find(const std::vector<Box>& boxes, const char* type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

}  // namespace mp4
