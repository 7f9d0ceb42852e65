#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bit-level pieces of an H.264 stream that the program reads and writes
// itself: NAL units in Annex B form, their payload without the emulation
// prevention bytes (the RBSP), and Exp-Golomb coded fields.

// One NAL unit of an Annex B buffer: from its header byte to the byte before
// the next start code.
struct H264Nal {
  const uint8_t* data = nullptr;
  size_t size = 0;

  int Type() const { return data[0] & 0x1f; }
  int RefIdc() const { return (data[0] >> 5) & 3; }
};

// The NAL units of an Annex B buffer (start codes of three or four bytes).
std::vector<H264Nal> SplitAnnexB(const uint8_t* data, size_t size);

// The payload of a NAL unit (after its header byte) without emulation
// prevention bytes.
std::vector<uint8_t> UnescapeRbsp(const uint8_t* payload, size_t size);
// Appends `rbsp` with emulation prevention bytes wherever two zero bytes
// would be followed by a byte of 0 to 3.
void AppendEscaped(const std::vector<uint8_t>& rbsp, std::vector<uint8_t>* out);

// Reads bits of an RBSP, most significant first. Reading past the end
// gives zeros and sets Failed().
class H264BitReader {
 public:
  H264BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint32_t Bits(int count);
  bool Flag() { return Bits(1) != 0; }
  uint32_t Ue();
  int32_t Se();
  size_t Position() const { return position_; }
  bool Failed() const { return failed_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;  // in bits
  bool failed_ = false;
};

// Writes bits into an RBSP, most significant first.
class H264BitWriter {
 public:
  void Bits(uint32_t value, int count);
  void Flag(bool value) { Bits(value ? 1 : 0, 1); }
  void Ue(uint32_t value);
  void Se(int32_t value);
  bool Aligned() const { return used_ == 0; }
  // The stop bit and zero bits up to the next byte.
  void Trailing();
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;  // bits used in the last byte (0: none started)
};
