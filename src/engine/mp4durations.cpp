#include "engine/mp4durations.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "engine/mp4boxes.h"

namespace {

using mp4::Box;
using mp4::Children;
using mp4::Find;
using mp4::Read32;
using mp4::Read64;
using mp4::Write32;
using mp4::Write64;

// The first top-level box of the file of that type, read whole, and where
// it starts in the file.
bool ReadTopLevel(std::fstream& file, const char* type, uint64_t* offset, std::vector<uint8_t>* bytes) {
  file.seekg(0, std::ios::end);
  const uint64_t fileSize = uint64_t(file.tellg());
  uint64_t at = 0;
  uint8_t head[16];
  while (at + 8 <= fileSize) {
    file.seekg(std::streamoff(at));
    if (!file.read(reinterpret_cast<char*>(head), 16) && file.gcount() < 8) return false;
    file.clear();
    uint64_t size = Read32(head);
    if (size == 1) size = Read64(head + 8);
    if (size == 0) size = fileSize - at;
    if (size < 8) return false;
    if (std::string(reinterpret_cast<char*>(head + 4), 4) == type) {
      if (size > (64u << 20)) return false;  // an index this large is not ours
      bytes->resize(size);
      file.seekg(std::streamoff(at));
      if (!file.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(size))) return false;
      *offset = at;
      return true;
    }
    at += size;
  }
  return false;
}

// Writes the duration field of a full box, found at byte v0Offset of the
// box's body in version 0 (32-bit) or v1Offset in version 1 (64-bit).
void SetDuration(std::vector<uint8_t>& data, const Box& box, int v0Offset, int v1Offset, uint64_t duration) {
  uint8_t* body = &data[box.Body()];
  if (body[0] == 1) {
    Write64(body + v1Offset, duration);
  } else {
    Write32(body + v0Offset, uint32_t(std::min<uint64_t>(duration, UINT32_MAX)));
  }
}

uint32_t Timescale(const std::vector<uint8_t>& data, const Box& box) {
  const uint8_t* body = &data[box.Body()];
  return Read32(body + (body[0] == 1 ? 20 : 12));
}

uint64_t InScale(double seconds, uint32_t timescale) { return uint64_t(std::llround(seconds * timescale)); }

// Puts an mehd box at the start of mvex, taking its 16 bytes from the
// metadata box right after mvex (which becomes a free box).
bool InsertMehd(std::vector<uint8_t>& moov, const std::vector<Box>& children, uint64_t fragmentDuration) {
  const Box* mvex = Find(children, "mvex");
  if (mvex == nullptr || mvex->header != 8 || Find(Children(moov, mvex->Body(), mvex->End()), "mehd")) return false;
  const Box* after = nullptr;
  for (const Box& box : children) {
    if (box.offset == mvex->End()) after = &box;
  }
  constexpr uint64_t kMehd = 16;
  if (after == nullptr || (after->type != "udta" && after->type != "free") || after->size < kMehd + 8) return false;
  const uint64_t spare = after->size - kMehd;
  std::vector<uint8_t> rewritten;
  rewritten.resize(mvex->size + after->size);
  uint8_t* p = rewritten.data();
  Write32(p, uint32_t(mvex->size + kMehd));
  memcpy(p + 4, "mvex", 4);
  Write32(p + 8, kMehd);
  memcpy(p + 12, "mehd", 4);
  Write32(p + 16, 0);  // version 0, no flags
  Write32(p + 20, uint32_t(std::min<uint64_t>(fragmentDuration, UINT32_MAX)));
  memcpy(p + 24, &moov[mvex->Body()], mvex->size - 8);
  uint8_t* free = p + mvex->size + kMehd;
  Write32(free, uint32_t(spare));
  memcpy(free + 4, "free", 4);
  memset(free + 8, 0, spare - 8);
  memcpy(&moov[mvex->offset], rewritten.data(), rewritten.size());
  return true;
}

}  // namespace

bool WriteMp4Durations(const std::string& path, const std::vector<double>& trackSeconds) {
  std::fstream file(std::filesystem::u8path(path), std::ios::in | std::ios::out | std::ios::binary);
  uint64_t moovOffset = 0;
  std::vector<uint8_t> moov;
  if (!file || !ReadTopLevel(file, "moov", &moovOffset, &moov)) {
    LOG(ERROR) << "no index to complete in " << path;
    return false;
  }
  const std::vector<Box> children = Children(moov, 8, moov.size());
  const Box* mvhd = Find(children, "mvhd");
  if (mvhd == nullptr || mvhd->size < 32) return false;
  const uint32_t movieScale = Timescale(moov, *mvhd);
  if (movieScale == 0) return false;

  double longest = 0;
  size_t track = 0;
  for (const Box& trak : children) {
    if (trak.type != "trak") continue;
    if (track >= trackSeconds.size()) break;
    const double seconds = trackSeconds[track++];
    longest = std::max(longest, seconds);
    const std::vector<Box> parts = Children(moov, trak.Body(), trak.End());
    const Box* tkhd = Find(parts, "tkhd");
    const Box* mdia = Find(parts, "mdia");
    if (tkhd == nullptr || mdia == nullptr) return false;
    SetDuration(moov, *tkhd, 20, 28, InScale(seconds, movieScale));
    const std::vector<Box> media = Children(moov, mdia->Body(), mdia->End());
    const Box* mdhd = Find(media, "mdhd");
    if (mdhd == nullptr) return false;
    const uint32_t mediaScale = Timescale(moov, *mdhd);
    if (mediaScale != 0) SetDuration(moov, *mdhd, 16, 24, InScale(seconds, mediaScale));
  }
  SetDuration(moov, *mvhd, 16, 24, InScale(longest, movieScale));
  InsertMehd(moov, children, InScale(longest, movieScale));

  file.seekp(std::streamoff(moovOffset));
  file.write(reinterpret_cast<const char*>(moov.data()), std::streamsize(moov.size()));
  file.flush();
  if (!file) {
    LOG(ERROR) << "write durations into " << path << " failed";
    return false;
  }
  return true;
}
