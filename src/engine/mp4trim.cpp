#include "engine/mp4trim.h"

#include <glog/logging.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/mp4boxes.h"

using mp4::Read32;
using mp4::Read64;

int64_t TrimMp4ToWholeFragments(const std::string& path) {
  const std::filesystem::path file = std::filesystem::u8path(path);
  std::error_code error;
  const uint64_t fileSize = std::filesystem::file_size(file, error);
  std::ifstream in(file, std::ios::binary);
  if (error || !in) {
    LOG(ERROR) << "cannot read " << path << " to trim it";
    return -1;
  }
  // Top-level boxes in order: ftyp, moov, then moof + mdat pairs (and an
  // mfra when the file was finished). `whole` is where the last complete
  // unit ends.
  uint64_t whole = 0;
  bool haveIndex = false;
  bool inFragment = false;  // a moof waits for its mdat
  for (uint64_t at = 0; at < fileSize;) {
    uint8_t head[16] = {};
    if (fileSize - at < 8) break;
    in.seekg(std::streamoff(at));
    in.read(reinterpret_cast<char*>(head), std::streamsize(std::min<uint64_t>(16, fileSize - at)));
    if (!in && in.gcount() < 8) break;
    in.clear();
    uint64_t size = Read32(head);
    uint32_t header = 8;
    if (size == 1) {
      if (fileSize - at < 16) break;
      size = Read64(head + 8);
      header = 16;
    }
    if (size < header || size > fileSize - at) break;  // cut short, or not a box
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (!haveIndex) {
      if (type == "moov") haveIndex = true;
      else if (type != "ftyp" && type != "free") break;
    } else if (type == "moof") {
      if (inFragment) break;
      inFragment = true;
      at += size;
      continue;
    } else if (type == "mdat") {
      if (!inFragment) break;
      inFragment = false;
    } else if (type != "mfra" && type != "free") {
      break;  // not what this file holds: written over or misplaced
    }
    at += size;
    whole = at;
  }
  in.close();
  if (!haveIndex) {
    LOG(WARNING) << path << " has no complete index; left as it is";
    return int64_t(fileSize);
  }
  if (whole == fileSize) return int64_t(fileSize);
  std::filesystem::resize_file(file, whole, error);
  if (error) {
    LOG(ERROR) << "cutting " << path << " to " << whole << " bytes failed: " << error.message();
    return -1;
  }
  LOG(WARNING) << "cut " << path << " from " << fileSize << " to " << whole << " bytes, its last whole fragment";
  return int64_t(whole);
}
