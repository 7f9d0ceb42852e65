#include "engine/video/x264encoder.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

H264EncoderTraits X264Encoder::Traits(const std::string& codecName, const std::string& preset) {
  H264EncoderTraits traits;
  traits.codecName = codecName;
  traits.pixelFormat = AV_PIX_FMT_YUV420P;
  if (traits.codecName == "libx264") {
    traits.options = {{"tune", "zerolatency"}, {"preset", preset}, {"threads", std::to_string(Threads())}};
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

int X264Encoder::Threads() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
  // The cores this process may run on, as x264 counts them.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = CPU_COUNT(&set);
#endif
  return std::clamp(cores, 1, kMaxThreads);
}

std::string X264Encoder::SoftwareCodecName() {
  return avcodec_find_encoder_by_name("libopenh264") != nullptr ? "libopenh264" : "libx264";
}
