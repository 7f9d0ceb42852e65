/*
 * Walks an MP4 file's top-level boxes, then decodes the headers inside them to learn its tracks,
 * fragments and length. ReadMp4Layout drives it: TopLevel lists the whole boxes, ReadHeader fills
 * the layout from the moov, and AddFragment then folds each moof into the tracks. That order
 * matters, because a fragment is matched by track id and falls back on defaults ReadHeader stored.
 * Failures show as layout fields left at their defaults, so a caller checks opened, hasIndex and
 * fragmented before relying on the rest.
 */
#include "engine/mp4fragments.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/mp4boxes.h"

namespace {

constexpr uint64_t kMaxIndexBytes = 64u << 20;     // a moov larger than this is not a recording's
constexpr uint64_t kMaxFragmentHeader = 16u << 20;  // nor a moof

using mp4::Box;
using mp4::Children;
using mp4::Find;
using mp4::Read32;
using mp4::Read64;

// The top-level boxes of the file that are whole and in the order a
// fragmented recording has them; *wholeEnd is where the last one ends.
std::vector<Box> TopLevel(std::ifstream& in, uint64_t fileSize, uint64_t* wholeEnd) {
  std::vector<Box> boxes;
  bool haveIndex = false;
  bool inFragment = false;  // a moof waits for its mdat
  *wholeEnd = 0;
  // At least 8 bytes must remain for a size and a type. Since each accepted box fits in what is
  // left, at never passes fileSize and the unsigned subtraction cannot wrap.
  for (uint64_t at = 0; fileSize - at >= 8;) {
    uint8_t head[16] = {};
    in.seekg(std::streamoff(at));
    in.read(reinterpret_cast<char*>(head), std::streamsize(std::min<uint64_t>(16, fileSize - at)));
    in.clear();
    Box box;
    box.offset = at;
    box.size = Read32(head);
    box.type.assign(reinterpret_cast<const char*>(head + 4), 4);
    // A 32-bit size of 1 means the real size is the 64-bit number after the type, which makes the
    // header 16 bytes long.
    if (box.size == 1) {
      if (fileSize - at < 16) break;
      box.size = Read64(head + 8);
      box.header = 16;
    }
    // This also ends the walk on a size of 0, which would otherwise keep at in the same place
    // forever.
    if (box.size < box.header || box.size > fileSize - at) break;  // cut short, or not a box
    if (!haveIndex) {
      if (box.type == "moov") haveIndex = true;
      else if (box.type != "ftyp" && box.type != "free") break;
    } else if (box.type == "moof") {
      if (inFragment) break;
      inFragment = true;
    } else if (box.type == "mdat") {
      if (!inFragment) break;
      inFragment = false;
    } else if ((box.type != "mfra" && box.type != "free") || inFragment) {
      break;
    }
    boxes.push_back(box);
    at += box.size;
    // While a moof waits for its mdat the end stays put. With a moov ending at 1000, a moof at
    // 1000 to 1200 and an mdat cut short, *wholeEnd stays 1000 and the loop below drops the moof
    // from the list.
    if (!inFragment) *wholeEnd = at;
  }
  while (!boxes.empty() && boxes.back().End() > *wholeEnd) boxes.pop_back();
  return boxes;
}

bool ReadBox(std::ifstream& in, const Box& box, uint64_t limit, std::vector<uint8_t>* bytes) {
  // The size comes from the file, so it is checked before it decides how much memory to allocate.
  if (box.size > limit) return false;
  bytes->resize(box.size);
  in.seekg(std::streamoff(box.offset));
  return bool(in.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(box.size)));
}

// moov/udta/meta/ilst/©too/data: the name of the program that wrote it.
std::string EncodingTool(const std::vector<uint8_t>& moov, const std::vector<Box>& children) {
  const Box* udta = Find(children, "udta");
  if (udta == nullptr) return {};
  const std::vector<Box> inUdta = Children(moov, *udta);
  const Box* meta = Find(inUdta, "meta");
  if (meta == nullptr) return {};
  // Four bytes of version and flags precede the children of this box; without skipping them the
  // first child's size would be read from the wrong place.
  const std::vector<Box> inMeta = Children(moov, *meta, 4);  // a full box
  const Box* ilst = Find(inMeta, "ilst");
  if (ilst == nullptr) return {};
  for (const Box& tag : Children(moov, *ilst)) {
    if (tag.type != "\xA9too") continue;
    const std::vector<Box> values = Children(moov, tag);
    const Box* data = Find(values, "data");
    // The text follows 8 bytes of type and locale, which are not part of the name.
    if (data == nullptr || data->BodySize() < 8) return {};
    return std::string(reinterpret_cast<const char*>(&moov[data->Body() + 8]), data->BodySize() - 8);
  }
  return {};
}

bool ReadTrack(const std::vector<uint8_t>& moov, const Box& trak, Mp4Track* track) {
  const std::vector<Box> parts = Children(moov, trak);
  const Box* tkhd = Find(parts, "tkhd");
  const Box* mdia = Find(parts, "mdia");
  if (tkhd == nullptr || mdia == nullptr || tkhd->BodySize() < 24) return false;
  const uint8_t* header = &moov[tkhd->Body()];
  // Version 1 stores the creation and modification times in 8 bytes each instead of 4, which moves
  // the next field from 4 + 4 + 4 = 12 to 4 + 8 + 8 = 20. The mdhd time scale below shifts the
  // same way, and 24 bytes of body cover either version.
  track->id = Read32(header + (header[0] == 1 ? 20 : 12));
  const std::vector<Box> media = Children(moov, *mdia);
  const Box* mdhd = Find(media, "mdhd");
  if (mdhd == nullptr || mdhd->BodySize() < 24) return false;
  const uint8_t* mediaHeader = &moov[mdhd->Body()];
  track->timescale = Read32(mediaHeader + (mediaHeader[0] == 1 ? 20 : 12));
  if (const Box* edts = Find(parts, "edts")) {
    const std::vector<Box> edits = Children(moov, *edts);
    const Box* elst = Find(edits, "elst");
    if (elst != nullptr && elst->BodySize() >= 8 + 12) {
      const uint8_t* list = &moov[elst->Body()];
      // Only the first edit is read. Its media time follows a segment duration of 4 bytes, or 8 in
      // version 1, so it is at 8 + 4 = 12 or 8 + 8 = 16.
      if (Read32(list + 4) > 0 && elst->BodySize() >= (list[0] == 1 ? 8u + 20u : 8u + 12u)) {
        track->editStart = list[0] == 1 ? int64_t(Read64(list + 16)) : int32_t(Read32(list + 12));
      }
    }
  }
  // Times are divided by the time scale, so a track with 0 is rejected.
  return track->timescale != 0;
}

void ReadHeader(const std::vector<uint8_t>& moov, Mp4Layout* layout) {
  const std::vector<Box> children = Children(moov, 0, moov.size());
  if (children.empty() || children[0].type != "moov") return;
  const std::vector<Box> parts = Children(moov, children[0]);
  if (const Box* mvhd = Find(parts, "mvhd"); mvhd != nullptr && mvhd->BodySize() >= 24) {
    const uint8_t* body = &moov[mvhd->Body()];
    const bool v1 = body[0] == 1;
    const uint32_t scale = Read32(body + (v1 ? 20 : 12));
    if (mvhd->BodySize() >= (v1 ? 32u : 20u) && scale != 0) {
      layout->headerSeconds = double(v1 ? Read64(body + 24) : Read32(body + 16)) / scale;
    }
  }
  layout->encodingTool = EncodingTool(moov, parts);
  for (const Box& box : parts) {
    if (box.type != "trak") continue;
    Mp4Track track;
    // Leaving here keeps fragmented false, even if an mvex follows, so FinishRecordingFile refuses
    // a file with a track that cannot be read.
    if (!ReadTrack(moov, box, &track)) return;
    layout->tracks.push_back(track);
  }
  const Box* mvex = Find(parts, "mvex");
  if (mvex == nullptr) return;
  layout->fragmented = true;
  for (const Box& box : Children(moov, *mvex)) {
    if (box.type == "mehd") layout->hasLengths = true;
    if (box.type != "trex" || box.BodySize() < 24) continue;
    const uint32_t id = Read32(&moov[box.Body() + 4]);
    // The trex default applies to samples whose fragment gives no duration. The tracks must be in
    // the layout by now, or there would be nothing to store it in.
    for (Mp4Track& track : layout->tracks) {
      if (track.id == id) track.defaultSampleDuration = Read32(&moov[box.Body() + 12]);
    }
  }
}

// One track's run of a fragment: its start, the sum of its sample
// durations and its first sample's composition offset.
struct TrackFragment {
  uint32_t id = 0;
  bool hasStart = false;
  int64_t start = 0;
  int64_t duration = 0;
  int64_t firstOffset = 0;
  bool hasSamples = false;
};

bool ReadTrun(const uint8_t* body, uint64_t size, uint32_t defaultDuration, TrackFragment* fragment) {
  if (size < 8) return false;
  const uint32_t flags = Read32(body) & 0xffffff;
  const bool signedOffsets = body[0] == 1;
  const uint32_t count = Read32(body + 4);
  // Optional fields come before the samples: the data offset (0x1) and the first sample's flags
  // (0x4). With flags 0x301 the samples start at 8 + 4 = 12 and take 8 bytes each, for a duration
  // and a size, so 30 of them need a body of 12 + 240 = 252 bytes.
  uint64_t at = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
  const uint32_t perSample = 4 * (!!(flags & 0x100) + !!(flags & 0x200) + !!(flags & 0x400) + !!(flags & 0x800));
  // The product is taken in 64 bits, since a large count would wrap in 32 and pass the check.
  if (at + uint64_t(count) * perSample > size) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* sample = body + at;
    uint32_t field = 0;
    // A sample's fields are stored in the order duration, size, flags, composition offset, and
    // absent ones take no space. field counts those present so far, so it ends at the offset's
    // position.
    fragment->duration += (flags & 0x100) ? Read32(sample + 4 * field++) : defaultDuration;
    if (flags & 0x200) ++field;
    if (flags & 0x400) ++field;
    // A traf may hold several truns that share one TrackFragment. hasSamples is set after the
    // loop, so the offset comes from the first sample of the first run that has any.
    if ((flags & 0x800) && !fragment->hasSamples && i == 0) {
      const uint32_t offset = Read32(sample + 4 * field);
      fragment->firstOffset = signedOffsets ? int64_t(int32_t(offset)) : int64_t(offset);
    }
    at += perSample;
  }
  if (count > 0) fragment->hasSamples = true;
  return true;
}

bool ReadTraf(const std::vector<uint8_t>& moof, const Box& traf, const Mp4Layout& layout, TrackFragment* fragment) {
  const std::vector<Box> parts = Children(moof, traf);
  const Box* tfhd = Find(parts, "tfhd");
  if (tfhd == nullptr || tfhd->BodySize() < 8) return false;
  const uint8_t* header = &moof[tfhd->Body()];
  const uint32_t flags = Read32(header) & 0xffffff;
  fragment->id = Read32(header + 4);
  uint32_t defaultDuration = 0;
  for (const Mp4Track& track : layout.tracks) {
    if (track.id == fragment->id) defaultDuration = track.defaultSampleDuration;
  }
  // The default duration follows a base data offset (8 bytes) and a sample description index (4
  // bytes) when those are present: at 8 with neither, at 20 with both. It overrides the trex
  // default, and a duration in the trun overrides both.
  const uint64_t durationAt = 8 + ((flags & 0x1) ? 8 : 0) + ((flags & 0x2) ? 4 : 0);
  if ((flags & 0x8) && tfhd->BodySize() >= durationAt + 4) defaultDuration = Read32(header + durationAt);
  for (const Box& box : parts) {
    const uint8_t* body = &moof[box.Body()];
    if (box.type == "tfdt" && box.BodySize() >= 8) {
      fragment->hasStart = true;
      fragment->start = body[0] == 1 && box.BodySize() >= 12 ? int64_t(Read64(body + 4)) : int64_t(Read32(body + 4));
    } else if (box.type == "trun" && !ReadTrun(body, box.BodySize(), defaultDuration, fragment)) {
      return false;
    }
  }
  return true;
}

void AddFragment(const std::vector<uint8_t>& moof, uint64_t offset, Mp4Layout* layout) {
  const std::vector<Box> top = Children(moof, 0, moof.size());
  if (top.empty()) return;
  for (const Box& traf : Children(moof, top[0])) {
    if (traf.type != "traf") continue;
    TrackFragment fragment;
    if (!ReadTraf(moof, traf, *layout, &fragment)) continue;
    for (Mp4Track& track : layout->tracks) {
      if (track.id != fragment.id || !fragment.hasSamples) continue;
      // Without a tfdt the fragment continues where the track's previous one ended, so fragments
      // have to be added in file order.
      const int64_t start = fragment.hasStart ? fragment.start : track.endDecodeTime;
      if (track.firstDecodeTime < 0) track.firstDecodeTime = start;
      // The end is set from the start, not summed, so gaps between fragments count. At a time
      // scale of 48000, fragments at 0 and 48000 of 24000 each end at 72000: 1.5 s, although the
      // samples last 1 s.
      track.endDecodeTime = start + fragment.duration;
      // Subtracting editStart turns media time into presentation time. Audio whose edit starts at
      // 1024 would give -1024 for a fragment at 0, which is raised to 0 because FragmentIndex
      // stores the time unsigned.
      track.fragments.push_back({std::max<int64_t>(0, start + fragment.firstOffset - track.editStart), offset});
    }
  }
}

}  // namespace

double Mp4Track::Seconds() const {
  // firstDecodeTime is set by AddFragment, so after ReadMp4Layout without readFragments this gives
  // 0 for every track.
  if (firstDecodeTime < 0 || timescale == 0) return 0;
  return double(endDecodeTime - firstDecodeTime) / timescale;
}

Mp4Layout ReadMp4Layout(const std::string& path, bool readFragments) {
  Mp4Layout layout;
  const std::filesystem::path file = std::filesystem::u8path(path);
  std::error_code error;
  layout.fileSize = std::filesystem::file_size(file, error);
  std::ifstream in(file, std::ios::binary);
  if (error || !in) return layout;
  layout.opened = true;
  const std::vector<Box> top = TopLevel(in, layout.fileSize, &layout.wholeEnd);
  if (top.empty() || top[0].type != "ftyp") return layout;
  size_t next = 1;
  while (next < top.size() && top[next].type == "free") ++next;
  std::vector<uint8_t> bytes;
  if (next >= top.size() || top[next].type != "moov" || !ReadBox(in, top[next], kMaxIndexBytes, &bytes)) return layout;
  layout.hasIndex = true;
  ReadHeader(bytes, &layout);
  for (size_t i = next + 1; i < top.size(); ++i) {
    // TopLevel lets an mdat through only after its moof and drops a moof left alone, so counting
    // mdats counts whole pairs, even when no moof is read.
    if (top[i].type == "mdat") ++layout.fragments;
    // An mfra followed by more boxes does not count, because a reader looks for the index from the
    // end of the file.
    if (top[i].type == "mfra") layout.hasFragmentIndex = i + 1 == top.size();
    if (top[i].type != "moof" || !readFragments) continue;
    if (!ReadBox(in, top[i], kMaxFragmentHeader, &bytes)) break;
    AddFragment(bytes, top[i].offset, &layout);
  }
  return layout;
}
