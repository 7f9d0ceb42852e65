#pragma once

// Text built in a fixed buffer, for code that must not allocate (a crash
// handler). The buffer always stays NUL-terminated; what does not fit is
// cut off and Truncated() says so.

#include <cstddef>
#include <cstdint>

template <typename Char>
class FixedText {
 public:
  FixedText(Char* buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = Char(0); }

  void Append(const Char* text) {
    while (*text != Char(0)) {
      if (length_ + 1 >= size_) {
        truncated_ = true;
        break;
      }
      buffer_[length_++] = *text++;
    }
    buffer_[length_] = Char(0);
  }

  // Decimal, left-padded with zeros to at least minDigits digits.
  void AppendDecimal(uint64_t value, int minDigits = 1) {
    Char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<Char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count < minDigits && count < 20) digits[count++] = Char('0');
    Char text[24];
    for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    text[count] = Char(0);
    Append(text);
  }

  // Eight upper-case hexadecimal digits, like "%08X".
  void AppendHex8(uint32_t value) { AppendHex(value, 8); }
  // Sixteen, like "%016llX": a 64-bit address whole.
  void AppendHex16(uint64_t value) { AppendHex(value, 16); }

  const Char* Data() const { return buffer_; }
  size_t Length() const { return length_; }
  bool Truncated() const { return truncated_; }

 private:
  void AppendHex(uint64_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    Char text[17];
    for (int i = digits - 1; i >= 0; --i) {
      text[i] = static_cast<Char>(kDigits[value & 0xF]);
      value >>= 4;
    }
    text[digits] = Char(0);
    Append(text);
  }

  Char* buffer_;
  size_t size_;
  size_t length_ = 0;
  bool truncated_ = false;
};
