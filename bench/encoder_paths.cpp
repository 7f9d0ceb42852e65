// The two ways the program drives libx264, on the same pictures: raw
// yuv420p pictures from a file (for example a recording decoded with
// `ffmpeg -i rec.mp4 -f rawvideo -pix_fmt yuv420p rec.yuv`), encoded with
// the program's settings (quality 100, 30 fps, a key frame every 2 s) by
// Libx264Encoder (libx264 directly; every picture marked changed all over,
// as on a moving picture) and by X264Encoder (FFmpeg's "libx264"),
// alternately, RUNS times each. All pictures are read into memory first.
// Prints the process's CPU seconds per picture of each encoding (user plus
// system: x264's threads included), the bytes, and the sums.
//
//   encoder_paths FILE [--size WxH] [--frames N] [--runs N]
//   defaults: 1920x1080, every picture in FILE, 2 runs
// Needs DISPLAY (the encoders' queue is sized from the screen). Run it on
// the cores x264 should take (taskset -c 0,1): x264's thread count follows
// them.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/avptr.h"
#include "engine/video/x264encoder.h"
#ifdef QUILLON_HAVE_LIBX264
#include "engine/video/libx264encoder.h"
#endif

namespace {

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

struct Result {
  double cpu = 0;
  uint64_t bytes = 0;
  uint64_t pictures = 0;
};

// Encodes every picture as fast as the encoder takes them.
Result Encode(VideoEncoderInterface* encoder, const std::vector<uint8_t>& pictures, int width, int height,
              size_t pictureSize, size_t count) {
  Result result;
  encoder->packetCallback = [&result](AVPacket* packet) {
    result.bytes += packet->size;
    ++result.pictures;
  };
  if (encoder->Init(width, height, AVRational{30, 1}, 100, 2) != 0 || encoder->Start() != 0) {
    std::fprintf(stderr, "the encoder does not open\n");
    std::exit(1);
  }
  AvFramePtr timing(av_frame_alloc());
  const FrameChange everything{true, {ScreenRect{0, 0, width, height}}};
  const double before = ProcessCpuSeconds();
  for (size_t i = 0; i < count; ++i) {
    uint8_t* place = nullptr;
    while ((place = encoder->ReserveFrame(static_cast<int>(pictureSize))) == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::memcpy(place, pictures.data() + i * pictureSize, pictureSize);
    timing->pts = timing->pkt_dts = static_cast<int64_t>(i);
    encoder->CommitFrame(timing.get(), &everything);
  }
  encoder->Stop();
  result.cpu = ProcessCpuSeconds() - before;
  encoder->Release();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [--size WxH] [--frames N] [--runs N]\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  int width = 1920;
  int height = 1080;
  size_t frames = 0;
  int runs = 2;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--size") {
      std::sscanf(argv[i + 1], "%dx%d", &width, &height);
    } else if (option == "--frames") {
      frames = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (option == "--runs") {
      runs = std::atoi(argv[i + 1]);
    }
  }
#ifndef QUILLON_HAVE_LIBX264
  std::fprintf(stderr, "built without the direct libx264 encoder\n");
  return 1;
#else
  const size_t pictureSize = size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  const size_t available = static_cast<size_t>(in.tellg()) / pictureSize;
  const size_t count = frames > 0 && frames < available ? frames : available;
  if (count == 0) {
    std::fprintf(stderr, "%s holds no %dx%d picture\n", file.c_str(), width, height);
    return 1;
  }
  std::vector<uint8_t> pictures(count * pictureSize);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(pictures.data()), static_cast<std::streamsize>(pictures.size()));
  std::printf("%zu pictures %dx%d from %s\n", count, width, height, file.c_str());
  double sums[2] = {0, 0};
  const char* names[2] = {"libx264 directly", "FFmpeg's libx264"};
  for (int run = 1; run <= runs; ++run) {
    for (int path = 0; path < 2; ++path) {
      std::unique_ptr<VideoEncoderInterface> encoder;
      if (path == 0) {
        encoder = std::make_unique<FinalEncoder<Libx264Encoder>>();
      } else {
        encoder = std::make_unique<FinalEncoder<X264Encoder>>();
      }
      const Result result = Encode(encoder.get(), pictures, width, height, pictureSize, count);
      sums[path] += result.cpu;
      std::printf("run %d %-17s CPU %.2f s, %.2f ms per picture, %llu pictures, %llu bytes\n", run, names[path],
                  result.cpu, result.cpu * 1000 / count, static_cast<unsigned long long>(result.pictures),
                  static_cast<unsigned long long>(result.bytes));
      std::fflush(stdout);
    }
  }
  std::printf("libx264 directly / FFmpeg's libx264: CPU %.3f\n", sums[1] > 0 ? sums[0] / sums[1] : 0);
  return 0;
#endif
}
