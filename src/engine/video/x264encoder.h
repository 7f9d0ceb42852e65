#pragma once

#include "engine/video/h264encoder.h"

// Software H.264: FFmpeg's "libopenh264" when present, else "libx264".
class X264Encoder : public H264Encoder {
 public:
  X264Encoder();
  bool IsSupported() override { return true; }

  // The libx264 preset: the slowest that keeps 1080p encoding at twice real
  // time on a two-core machine (see bench/engine_throughput).
  static constexpr const char* kX264Preset = "veryfast";
  static std::string SoftwareCodecName();
};
