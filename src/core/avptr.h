#pragma once

// Owning pointers for the FFmpeg objects the engine keeps.

#include <memory>

#include "core/inoutptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

struct AvFrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvPacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct AvCodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AvFilterGraphDeleter {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct SwsContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct AvFilterInOutDeleter {
  void operator()(AVFilterInOut* links) const { avfilter_inout_free(&links); }
};
struct AvDictionaryDeleter {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
// An input opened with avformat_open_input.
struct AvFormatInputDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// An output: its I/O is closed first, unless it is the caller's own
// (AVFMT_FLAG_CUSTOM_IO), then the context goes.
struct AvFormatOutputDeleter {
  void operator()(AVFormatContext* context) const {
    if (!(context->flags & AVFMT_FLAG_CUSTOM_IO)) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
struct AvMemDeleter {
  void operator()(void* bytes) const { av_free(bytes); }
};

using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using AvFilterGraphPtr = std::unique_ptr<AVFilterGraph, AvFilterGraphDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using AvBytesPtr = std::unique_ptr<uint8_t, AvMemDeleter>;
using AvFilterInOutPtr = std::unique_ptr<AVFilterInOut, AvFilterInOutDeleter>;
using AvDictionaryPtr = std::unique_ptr<AVDictionary, AvDictionaryDeleter>;
using AvFormatInputPtr = std::unique_ptr<AVFormatContext, AvFormatInputDeleter>;
using AvFormatOutputPtr = std::unique_ptr<AVFormatContext, AvFormatOutputDeleter>;

