// Throughput of the video path (BGRA -> conversion -> queue -> H.264) and the
// AAC encoder, on a moving, detailed 1920x1080 picture (FFmpeg's testsrc2),
// as fast as it goes. Prints frames per second and CPU seconds per second of
// video.
//
//   engine_throughput [--frames N] [--fps F] [--preset NAME | --all-presets]

#include <glog/logging.h>

#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/avchannels.h"
#include "core/avptr.h"
#include "core/processusage.h"
#include "engine/audio/aacencoder.h"
#include "engine/swshelper.h"
#include "engine/video/x264encoder.h"
#include "testpictures.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The software encoder the program picks, or the one --codec names.
std::string codecName = X264Encoder::SoftwareCodecName();

H264EncoderTraits TraitsFor(const std::string& preset) {
  H264EncoderTraits traits = X264Encoder::Traits(codecName, preset);
  traits.logFrameRate = false;
  return traits;
}

class BenchEncoder : public H264Encoder {
 public:
  explicit BenchEncoder(const std::string& preset) : H264Encoder(TraitsFor(preset)) {}
  bool IsSupported() override { return true; }
};

struct Result {
  double fps;
  double cpuPerVideoSecond;
  uint64_t bytes;
};

Result Run(const std::string& preset, const std::vector<AvFramePtr>& pictures, int frames, int fps) {
  FinalEncoder<BenchEncoder> encoder(preset);
  if (encoder.Init(kWidth, kHeight, fps, 100, 2) != 0) {
    fprintf(stderr, "encoder did not open\n");
    exit(1);
  }
  std::atomic<uint64_t> bytes{0};
  encoder.packetCallback = [&](AVPacket* packet) { bytes += packet->size; };
  SwsHelper sws;
  sws.Init(AV_PIX_FMT_BGRA, kWidth, kHeight, encoder.PixelFormat(), kWidth, kHeight);

  // Audio alongside: one second of AAC per second of video.
  AacEncoder aac;
  aac.Init(2, 44100, AV_SAMPLE_FMT_FLTP, 128000);
  aac.packetCallback = [&](AVPacket* packet) { bytes += packet->size; };
  AvFramePtr sound(av_frame_alloc());
  sound->format = AV_SAMPLE_FMT_FLTP;
  sound->sample_rate = 44100;
  sound->nb_samples = aac.FrameSize();
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  SetFrameChannelLayout(sound.get(), stereo);
  if (av_frame_get_buffer(sound.get(), 0) < 0) {
    fprintf(stderr, "no memory for the sound\n");
    exit(1);
  }
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < sound->linesize[0]; i += 4) sound->data[c][i] = uint8_t(i * 7);  // not all zero
  }
  aac.Start();

  encoder.Start();
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  int64_t audioSamples = 0;
  for (int n = 0; n < frames; ++n) {
    const AVFrame* picture = pictures[n % pictures.size()].get();
    AVFrame* timed = av_frame_clone(picture);
    timed->pts = timed->pkt_dts = int64_t(n) * 1000000 / fps;
    uint8_t* buffer = nullptr;
    int size = 0;
    sws.ScaleToBuffer(timed, &buffer, &size);
    // Back-pressure: the benchmark measures the encoder, not drops.
    while (encoder.QueuedFrames() > 4) std::this_thread::sleep_for(std::chrono::microseconds(200));
    encoder.PushFrame(buffer, size, timed);
    av_frame_free(&timed);
    for (; audioSamples < int64_t(n + 1) * 44100 / fps; audioSamples += aac.FrameSize()) {
      sound->pts = sound->pkt_dts = audioSamples;
      aac.PushFrame(sound.get());
    }
  }
  encoder.Stop();
  aac.Stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = CpuSeconds() - cpu0;
  return {frames / wall, cpu / (double(frames) / fps), bytes};
}

}  // namespace

int main(int argc, char** argv) {
  FLAGS_minloglevel = 2;
  av_log_set_level(AV_LOG_ERROR);
  google::InitGoogleLogging(argv[0]);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  int frames = 300;
  int fps = 30;
  std::vector<std::string> presets = {X264Encoder::kX264Preset};
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--frames") && i + 1 < argc) frames = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--fps") && i + 1 < argc) fps = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--preset") && i + 1 < argc) presets = {argv[++i]};
    else if (!strcmp(argv[i], "--codec") && i + 1 < argc) codecName = argv[++i];
    else if (!strcmp(argv[i], "--all-presets"))
      presets = {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium"};
  }
  const auto pictures = MakeTestPictures(kWidth, kHeight, 60);
  printf("encoder %s, %dx%d test pictures, %d frames, %d fps timestamps, %u cores\n", codecName.c_str(),
         kWidth, kHeight, frames, fps,
         std::thread::hardware_concurrency());
  for (const std::string& preset : presets) {
    const Result r = Run(preset, pictures, frames, fps);
    printf("preset %-10s %7.1f fps  %5.2f cpu-s per video-s  %6.2f Mbit/s%s\n", preset.c_str(), r.fps,
           r.cpuPerVideoSecond, r.bytes * 8.0 / (double(frames) / fps) / 1e6,
           preset == X264Encoder::kX264Preset ? "  (default)" : "");
  }
  return 0;
}
