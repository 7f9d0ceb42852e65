#pragma once

// Reading the boxes of an MP4 file held in memory: big-endian numbers and
// the boxes directly inside a range. Shared by what reads and patches a
// recording's file after it was written.

#include <cstdint>
#include <string>
#include <vector>

namespace mp4 {

inline uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t Read64(const uint8_t* p) { return uint64_t(Read32(p)) << 32 | Read32(p + 4); }

inline void Write32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void Write64(uint8_t* p, uint64_t v) {
  Write32(p, uint32_t(v >> 32));
  Write32(p + 4, uint32_t(v));
}

struct Box {
  uint64_t offset = 0;  // of its header
  uint64_t size = 0;    // header included
  uint32_t header = 8;
  std::string type;
  uint64_t Body() const { return offset + header; }
  uint64_t End() const { return offset + size; }
  uint64_t BodySize() const { return size - header; }
};

// The boxes directly inside [begin, end) of data; stops at the first that
// does not fit.
std::vector<Box> Children(const std::vector<uint8_t>& data, uint64_t begin, uint64_t end);
// The boxes inside parent's body, after its first `skip` bytes (a full
// box's version and flags, say).
std::vector<Box> Children(const std::vector<uint8_t>& data, const Box& parent, uint32_t skip = 0);
// The first of boxes of that type, or nullptr.
const Box* Find(const std::vector<Box>& boxes, const char* type);

}  // namespace mp4
