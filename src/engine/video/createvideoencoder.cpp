#include <glog/logging.h>

#include <mutex>
#include <optional>

#ifdef QUILLON_HAVE_LIBX264
#include "engine/video/libx264encoder.h"
#endif
#include "engine/video/mf264encoder.h"
#include "engine/video/qsv264encoder.h"
#include "engine/video/x264encoder.h"

namespace {

std::mutex factoryMutex;
VideoEncoderFactory& Factory() {
  static VideoEncoderFactory factory;
  return factory;
}

// The probes' answer, kept for the process.
std::mutex probeMutex;
std::optional<VideoEncoderKind> probed;  // under probeMutex

const char* KindName(VideoEncoderKind kind) {
  switch (kind) {
    case VideoEncoderKind::QuickSync:
      return "Quick Sync";
    case VideoEncoderKind::MediaFoundation:
      return "Media Foundation";
    case VideoEncoderKind::Software:
      break;
  }
  return "software";
}

VideoEncoderKind ProbedKind() {
  std::lock_guard<std::mutex> lock(probeMutex);
  if (!probed) {
    probed = ProbeVideoEncoders();
    LOG(INFO) << "video encoder probed: " << KindName(*probed) << ", kept for later recordings";
  }
  return *probed;
}

}  // namespace

void SetVideoEncoderFactory(VideoEncoderFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  Factory() = std::move(factory);
}

std::unique_ptr<VideoEncoderInterface> CreateVideoEncoder() {
  {
    std::lock_guard<std::mutex> lock(factoryMutex);
    if (Factory()) return Factory()();
  }
  switch (ProbedKind()) {
    case VideoEncoderKind::QuickSync:
      return std::make_unique<FinalEncoder<Qsv264Encoder>>();
#ifdef _WIN32
    case VideoEncoderKind::MediaFoundation:
      return std::make_unique<FinalEncoder<Mf264Encoder>>();
#endif
    default:
      break;
  }
#ifdef QUILLON_HAVE_LIBX264
  // libx264 directly where FFmpeg would take libx264 anyway (FFmpeg
  // prefers libopenh264 where it has it).
  if (X264Encoder::SoftwareCodecName() == "libx264") return std::make_unique<FinalEncoder<Libx264Encoder>>();
#endif
  return std::make_unique<FinalEncoder<X264Encoder>>();
}

VideoEncoderKind ProbeVideoEncoders() {
  if (FinalEncoder<Qsv264Encoder>().IsSupported()) return VideoEncoderKind::QuickSync;
#ifdef _WIN32
  // The graphics hardware's encoder through Media Foundation: Quick Sync
  // too where FFmpeg has no libmfx.
  if (FinalEncoder<Mf264Encoder>().IsSupported()) return VideoEncoderKind::MediaFoundation;
#endif
  return VideoEncoderKind::Software;
}

void ForgetVideoEncoderProbe() {
  std::lock_guard<std::mutex> lock(probeMutex);
  probed.reset();
}
