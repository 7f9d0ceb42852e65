// BGRA -> yuv420p at the same size, per frame: swscale as the program set it
// up before (bicubic, one thread), swscale with its own threads (auto and 2),
// libyuv's ARGBToI420, and SwsHelper as it is now (whole frames, and only a
// changed window of 640x360). The runs alternate (A B C ... A B C ...) so
// that other load on the machine falls on all of them alike. Also prints how
// far libyuv's planes are from swscale's (bicubic, and area averaging).
//
//   convert_bench [--rounds N] [--frames N]

#include <glog/logging.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/avptr.h"
#include "core/processusage.h"
#include "engine/swshelper.h"
#include "testpictures.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

// A swscale context for BGRA -> yuv420p at the same size; threads < 0: the
// one-thread context the program used (sws_getContext), else the "threads"
// option (0 = auto).
SwsContextPtr MakeScaler(int width, int height, int flags, int threads) {
  if (threads < 0) {
    return SwsContextPtr(sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                        flags, nullptr, nullptr, nullptr));
  }
  SwsContextPtr context(sws_alloc_context());
  av_opt_set_int(context.get(), "srcw", width, 0);
  av_opt_set_int(context.get(), "srch", height, 0);
  av_opt_set_int(context.get(), "src_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(context.get(), "dstw", width, 0);
  av_opt_set_int(context.get(), "dsth", height, 0);
  av_opt_set_int(context.get(), "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(context.get(), "sws_flags", flags, 0);
  if (av_opt_set_int(context.get(), "threads", threads, 0) < 0) {
    fprintf(stderr, "this swscale has no threads option\n");
    exit(1);
  }
  if (sws_init_context(context.get(), nullptr, nullptr) < 0) {
    fprintf(stderr, "swscale context failed\n");
    exit(1);
  }
  return context;
}

// A packed yuv420p picture and its planes.
struct Yuv {
  Yuv(int width, int height) : width(width), height(height) {
    bytes.resize(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1));
    av_image_fill_arrays(planes, strides, bytes.data(), AV_PIX_FMT_YUV420P, width, height, 1);
  }
  int width, height;
  std::vector<uint8_t> bytes;
  uint8_t* planes[4] = {nullptr};
  int strides[4] = {0};
};

struct Method {
  std::string name;
  std::function<void(const AVFrame*, Yuv*)> convert;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  int frames = 0;
};

void Scale(SwsContext* context, const AVFrame* source, Yuv* out) {
  sws_scale(context, source->data, source->linesize, 0, source->height, out->planes, out->strides);
}

void PrintDifference(const char* what, const Yuv& a, const Yuv& b) {
  printf("  libyuv vs %-22s", what);
  const int cw = (a.width + 1) / 2, ch = (a.height + 1) / 2;
  const int sizes[3][2] = {{a.width, a.height}, {cw, ch}, {cw, ch}};
  const char* names[3] = {"Y", "U", "V"};
  for (int p = 0; p < 3; ++p) {
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < sizes[p][1]; ++y) {
      for (int x = 0; x < sizes[p][0]; ++x) {
        const int d = std::abs(a.planes[p][y * a.strides[p] + x] - b.planes[p][y * b.strides[p] + x]);
        worst = std::max(worst, d);
        sum += d;
      }
    }
    printf("  %s max %3d mean %.3f", names[p], worst, sum / (double(sizes[p][0]) * sizes[p][1]));
  }
  printf("\n");
}

void RunSize(int width, int height, int rounds, int framesPerRun) {
  const std::vector<AvFramePtr> pictures = MakeTestPictures(width, height, 8);
  SwsContextPtr bicubic = MakeScaler(width, height, SWS_BICUBIC, -1);
  SwsContextPtr threadsAuto = MakeScaler(width, height, SWS_BICUBIC, 0);
  SwsContextPtr threadsTwo = MakeScaler(width, height, SWS_BICUBIC, 2);
  SwsHelper helper;
  helper.Init(AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P, width, height);
  // A 640x360 window that changes, somewhere in the middle.
  const std::vector<ScreenRect> window{{width / 3 + 1, height / 3 + 1, width / 3 + 641, height / 3 + 361}};

  std::vector<Method> methods;
  methods.push_back({"swscale (as before)", [&](const AVFrame* f, Yuv* o) { Scale(bicubic.get(), f, o); }});
  methods.push_back({"swscale threads=auto", [&](const AVFrame* f, Yuv* o) { Scale(threadsAuto.get(), f, o); }});
  methods.push_back({"swscale threads=2", [&](const AVFrame* f, Yuv* o) { Scale(threadsTwo.get(), f, o); }});
  methods.push_back({"libyuv ARGBToI420", [&](const AVFrame* f, Yuv* o) {
                       libyuv::ARGBToI420(f->data[0], f->linesize[0], o->planes[0], o->strides[0], o->planes[1],
                                          o->strides[1], o->planes[2], o->strides[2], width, height);
                     }});
  methods.push_back({"SwsHelper::ScaleInto", [&](const AVFrame* f, Yuv* o) { helper.ScaleInto(f, o->bytes.data()); }});
  methods.push_back({"SwsHelper 640x360 rect", [&](const AVFrame* f, Yuv* o) {
                       helper.ConvertRectsInto(f, window, o->bytes.data());
                     }});

  Yuv out(width, height);
  for (int round = 0; round < rounds; ++round) {
    for (Method& m : methods) {
      const double cpu0 = CpuSeconds();
      const auto wall0 = std::chrono::steady_clock::now();
      for (int n = 0; n < framesPerRun; ++n) m.convert(pictures[n % pictures.size()].get(), &out);
      m.wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
      m.cpuSeconds += CpuSeconds() - cpu0;
      m.frames += framesPerRun;
    }
  }
  printf("%dx%d, %d rounds of %d frames each, alternating\n", width, height, rounds, framesPerRun);
  printf("  %-24s %12s %12s %10s\n", "method", "wall ms/fr", "cpu ms/fr", "vs before");
  const double before = methods[0].wallSeconds / methods[0].frames;
  for (const Method& m : methods) {
    const double wall = m.wallSeconds / m.frames;
    printf("  %-24s %12.3f %12.3f %9.2fx\n", m.name.c_str(), 1000 * wall, 1000 * m.cpuSeconds / m.frames,
           before / wall);
  }

  Yuv viaLibyuv(width, height), viaBicubic(width, height), viaArea(width, height);
  SwsContextPtr area = MakeScaler(width, height, SWS_AREA, -1);
  for (const AvFramePtr& picture : pictures) {
    methods[3].convert(picture.get(), &viaLibyuv);
    Scale(bicubic.get(), picture.get(), &viaBicubic);
    Scale(area.get(), picture.get(), &viaArea);
  }
  PrintDifference("swscale (bicubic)", viaLibyuv, viaBicubic);
  PrintDifference("swscale (area)", viaLibyuv, viaArea);
}

}  // namespace

int main(int argc, char** argv) {
  google::InitGoogleLogging(argv[0]);
  FLAGS_logtostderr = false;
  av_log_set_level(AV_LOG_ERROR);
  int rounds = 6, frames = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, atoi(argv[i + 1]));
    if (strcmp(argv[i], "--frames") == 0) frames = std::max(1, atoi(argv[i + 1]));
  }
  RunSize(1920, 1080, rounds, frames);
  RunSize(2560, 1440, rounds, frames);
  return 0;
}
