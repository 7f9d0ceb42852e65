#include "engine/audiograph.h"

#include "core/avptr.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

std::string AudioLayoutName(const AudioFormat& format) {
  AVChannelLayout layout;
  if (format.channelLayout != 0) {
    av_channel_layout_from_mask(&layout, format.channelLayout);
  } else {
    av_channel_layout_default(&layout, format.channels);
  }
  char name[256] = {0};
  av_channel_layout_describe(&layout, name, sizeof(name));
  av_channel_layout_uninit(&layout);
  return name;
}

int RestrictAudioSink(AVFilterContext* sink, const AudioFormat& output) {
  const int formats[] = {output.sampleFormat, -1};
  const int rates[] = {output.sampleRate, -1};
  int ret = av_opt_set_int_list(sink, "sample_fmts", formats, -1, AV_OPT_SEARCH_CHILDREN);
  if (ret >= 0) ret = av_opt_set_int_list(sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN);
  if (ret >= 0) ret = av_opt_set(sink, "ch_layouts", AudioLayoutName(output).c_str(), AV_OPT_SEARCH_CHILDREN);
  return ret < 0 ? ret : 0;
}

int ParseAudioGraph(AVFilterGraph* graph, const std::string& description,
                    const std::vector<std::pair<const char*, AVFilterContext*>>& sources,
                    AVFilterContext* sink) {
  AvFilterInOutPtr outputs;
  AVFilterInOut** tail = nullptr;  // the last link's next, once there is one
  bool linked = true;
  for (const auto& [name, filter] : sources) {
    AVFilterInOut* link = avfilter_inout_alloc();
    if (link == nullptr) {
      linked = false;
      break;
    }
    if (tail == nullptr) {
      outputs.reset(link);
    } else {
      *tail = link;
    }
    tail = &link->next;
    link->name = av_strdup(name);
    link->filter_ctx = filter;
    if (link->name == nullptr) linked = false;
  }
  AvFilterInOutPtr inputs(avfilter_inout_alloc());
  if (inputs) {
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
  }
  if (!inputs || inputs->name == nullptr) linked = false;
  return linked ? avfilter_graph_parse_ptr(graph, description.c_str(), InOut(inputs), InOut(outputs), nullptr)
                : AVERROR(ENOMEM);
}
