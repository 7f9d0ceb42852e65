#include "testpictures.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/mem.h>
#include <libavfilter/buffersink.h>
}

std::vector<AvFramePtr> MakeTestPictures(int width, int height, int count) {
  std::vector<AvFramePtr> pictures;
  AvFilterGraphPtr graph(avfilter_graph_alloc());
  AVFilterContext* sink = nullptr;
  avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get());
  AVFilterInOut* inputs = avfilter_inout_alloc();
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  const std::string source = avfilter_get_by_name("testsrc2") != nullptr ? "testsrc2" : "testsrc";
  const std::string description = source + "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                  ":rate=30,format=bgra";
  AVFilterInOut* outputs = nullptr;
  if (avfilter_graph_parse_ptr(graph.get(), description.c_str(), &inputs, &outputs, nullptr) < 0 ||
      avfilter_graph_config(graph.get(), nullptr) < 0) {
    fprintf(stderr, "%s is not available\n", source.c_str());
    exit(1);
  }
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  while (int(pictures.size()) < count) {
    AvFramePtr frame(av_frame_alloc());
    if (av_buffersink_get_frame(sink, frame.get()) < 0) break;
    pictures.push_back(std::move(frame));
  }
  return pictures;
}
