#pragma once

// Converts the packets of a sound device into the format a capture was
// opened with (interleaved samples of another type, rate or layout), so a
// capture that moves to another device keeps handing out one format.
//
// Used by one thread (the capture thread).

#include <cstdint>

extern "C" {
#include <libswresample/swresample.h>
}

#include "capture/win/wasapiformat.h"

class SampleConverter {
 public:
  SampleConverter() = default;
  ~SampleConverter();
  SampleConverter(const SampleConverter&) = delete;
  SampleConverter& operator=(const SampleConverter&) = delete;

  // False when the conversion cannot be set up (logged).
  bool Open(const WasapiSampleFormat& from, const WasapiSampleFormat& to);
  // True when the formats are the same: packets go out as they are.
  bool Passthrough() const { return context_ == nullptr; }
  // Converts `frames` input frames; the result stays valid until the next
  // call. Returns the frames written (a resampler holds a few back), or -1.
  int Convert(const uint8_t* data, int frames, const uint8_t** out);

 private:
  void Close();

  SwrContext* context_ = nullptr;
  WasapiSampleFormat to_;
  uint8_t* buffer_ = nullptr;
  int capacity_ = 0;  // frames
};
