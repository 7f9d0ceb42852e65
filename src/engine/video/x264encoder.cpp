#include "engine/video/x264encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

H264EncoderTraits X264Encoder::Traits(const std::string& codecName, const std::string& preset) {
  H264EncoderTraits traits;
  traits.codecName = codecName;
  traits.pixelFormat = AV_PIX_FMT_YUV420P;
  if (traits.codecName == "libx264") {
    traits.options = {{"tune", "zerolatency"}, {"preset", preset}};
    traits.fixedQuantiserOptions = {{"x264-params", kFixedQuantiserParams}};
  } else {
    traits.options = {{"tune", "zerolatency"}};
  }
  traits.clearClosedGop = false;
  traits.logFrameRate = true;
  traits.successLog = "x264 inits successfully";
  return traits;
}

X264Encoder::X264Encoder() : H264Encoder(Traits(SoftwareCodecName(), kX264Preset)) {}

std::string X264Encoder::SoftwareCodecName() {
  return avcodec_find_encoder_by_name("libopenh264") != nullptr ? "libopenh264" : "libx264";
}
