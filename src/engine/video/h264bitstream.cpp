#include "engine/video/h264bitstream.h"

std::vector<H264Nal> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<H264Nal> nals;
  size_t i = 0;
  size_t start = SIZE_MAX;
  auto close = [&](size_t end) {
    if (start == SIZE_MAX) return;
    while (end > start && data[end - 1] == 0) --end;  // trailing zeros of a four-byte start code
    if (end > start) nals.push_back({data + start, end - start});
  };
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      close(i);
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  close(size);
  return nals;
}

std::vector<uint8_t> UnescapeRbsp(const uint8_t* payload, size_t size) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = payload[i];
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

void AppendEscaped(const std::vector<uint8_t>& rbsp, std::vector<uint8_t>* out) {
  out->reserve(out->size() + rbsp.size() + rbsp.size() / 64 + 4);
  int zeros = 0;
  for (const uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      out->push_back(3);
      zeros = 0;
    }
    out->push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  if (zeros >= 2) out->push_back(3);  // ends in a cabac_zero_word
}

uint32_t H264BitReader::Bits(int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t bit = 0;
    if (position_ / 8 < size_) {
      bit = (data_[position_ / 8] >> (7 - position_ % 8)) & 1;
    } else {
      failed_ = true;
    }
    ++position_;
    value = (value << 1) | bit;
  }
  return value;
}

uint32_t H264BitReader::Ue() {
  int leadingZeros = 0;
  while (!Flag()) {
    if (failed_ || ++leadingZeros > 31) {
      failed_ = true;
      return 0;
    }
  }
  if (leadingZeros == 0) return 0;
  return (1u << leadingZeros) - 1 + Bits(leadingZeros);
}

int32_t H264BitReader::Se() {
  const uint32_t code = Ue();
  const int32_t magnitude = static_cast<int32_t>((code + 1) / 2);
  return code % 2 == 1 ? magnitude : -magnitude;
}

void H264BitWriter::Bits(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    if (used_ == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }
}

void H264BitWriter::Ue(uint32_t value) {
  const uint64_t code = uint64_t(value) + 1;
  int length = 0;
  while ((code >> length) > 1) ++length;
  Bits(0, length);
  Bits(static_cast<uint32_t>(code), length + 1);
}

void H264BitWriter::Se(int32_t value) {
  Ue(value > 0 ? static_cast<uint32_t>(value) * 2 - 1 : static_cast<uint32_t>(-int64_t(value)) * 2);
}

void H264BitWriter::Trailing() {
  Flag(true);
  while (!Aligned()) Flag(false);
}
