#pragma once

#include "engine/video/h264encoder.h"

// H.264 through the graphics hardware's encoder as Windows' Media Foundation
// offers it ("h264_mf" with hardware transforms only: Intel Quick Sync, AMD
// and NVIDIA encoders, through their drivers). Microsoft's software
// transform is not used: the software encoder does better on the CPU.
class Mf264Encoder : public H264Encoder {
 public:
  Mf264Encoder();
  // Opens a display-sized NV12 hardware encoder once to see whether there
  // is one; logs why not.
  bool IsSupported() override;
};
