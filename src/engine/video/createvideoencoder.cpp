#include "engine/video/qsv264encoder.h"
#include "engine/video/x264encoder.h"

std::unique_ptr<VideoEncoderInterface> CreateVideoEncoder() {
  auto qsv = std::make_unique<Qsv264Encoder>();
  if (qsv->IsSupported()) return qsv;
  return std::make_unique<X264Encoder>();
}
