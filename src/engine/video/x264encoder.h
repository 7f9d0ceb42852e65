#pragma once

#include <string>

#include "engine/video/h264encoder.h"

// Software H.264: FFmpeg's "libopenh264" when present, else "libx264".
class X264Encoder : public H264Encoder {
 public:
  X264Encoder();
  bool IsSupported() override { return true; }

  // The libx264 preset: the slowest that keeps 1080p encoding at twice real
  // time on a two-core machine (see bench/engine_throughput).
  static constexpr const char* kX264Preset = "veryfast";
  // libx264 at a fixed quantiser (quality 100): key frames at the same
  // quantiser as the rest, no scene-cut analysis (key frames come every
  // interval anyway) and the uneven multi-hexagon motion search instead.
  // Without rate control x264 skips its half-size look at every picture,
  // which cost a fifth of its time; that look is what found scrolled
  // content, and the wider search finds it too, in smaller files
  // (bench/encoder_settings.sh).
  static constexpr const char* kFixedQuantiserParams = "ipratio=1:scenecut=0:me=umh";
  // libx264's thread count: x264's automatic one (zerolatency: a slice
  // thread per core the process may use) up to kMaxThreads cores, and
  // kMaxThreads beyond. Each more thread adds its own buffers and wake-ups
  // and splits each picture into more slices; two on two cores already
  // keep up with 3840x2160 at 30 fps.
  static constexpr int kMaxThreads = 4;
  static int Threads();
  static std::string SoftwareCodecName();
  // The settings of this encoder through the named FFmpeg codec, with the
  // given libx264 preset (benchmarks try others).
  static H264EncoderTraits Traits(const std::string& codecName, const std::string& preset);
};
