#pragma once

#include "engine/video/h264encoder.h"

// H.264 through Intel Quick Sync ("h264_qsv").
class Qsv264Encoder : public H264Encoder {
 public:
  Qsv264Encoder();
  // Opens a display-sized NV12 encoder once to see whether the hardware is
  // there.
  bool IsSupported() override;
};
