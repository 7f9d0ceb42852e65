#include "support/mediaprobe.h"

#include <array>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

InputPtr OpenInput(const std::string& path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  InputPtr input(context);
  if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
  return input;
}

struct DecoderDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using DecoderPtr = std::unique_ptr<AVCodecContext, DecoderDeleter>;

DecoderPtr OpenDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  DecoderPtr decoder(avcodec_alloc_context3(codec));
  if (avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return nullptr;
  decoder->pkt_timebase = stream->time_base;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
  return decoder;
}

// Feeds every packet of one stream through its decoder; onFrame per frame.
template <typename OnFrame>
void DecodeStream(AVFormatContext* input, int index, AVCodecContext* decoder, OnFrame onFrame) {
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      onFrame(frame);
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(input, packet) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0) drain();
    av_packet_unref(packet);
  }
  avcodec_send_packet(decoder, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
}

// Decodes the first video stream; onFrame(frame, seconds) per picture.
// False when the file has no video that can be decoded.
template <typename OnFrame>
bool ForEachVideoFrame(const std::string& path, OnFrame onFrame) {
  InputPtr input = OpenInput(path);
  if (!input) return false;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  const AVStream* stream = input->streams[index];
  DecoderPtr decoder = OpenDecoder(stream);
  if (!decoder) return false;
  DecodeStream(input.get(), index, decoder.get(), [&](AVFrame* frame) {
    onFrame(frame, frame->best_effort_timestamp * av_q2d(stream->time_base));
  });
  return true;
}

}  // namespace

double StreamSummary::Start() const { return pts.empty() ? 0 : Seconds(pts.front()); }

double StreamSummary::End() const {
  if (pts.empty()) return 0;
  const int64_t last = durations.empty() ? 0 : durations.back();
  if (last <= 0 && containerEnd > pts.back()) return Seconds(containerEnd);
  return Seconds(pts.back() + last);
}

MediaSummary ProbeMedia(const std::string& path) {
  MediaSummary summary;
  InputPtr input = OpenInput(path);
  if (!input) return summary;
  summary.opened = true;
  summary.durationSeconds = input->duration > 0 ? input->duration / double(AV_TIME_BASE) : 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    StreamSummary s;
    s.type = par->codec_type;
    s.codec = avcodec_get_name(par->codec_id);
    const char* profile = avcodec_profile_name(par->codec_id, par->profile);
    s.profile = profile ? profile : "";
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
      s.pixelFormat = name ? name : "";
    }
    s.width = par->width;
    s.height = par->height;
    s.sampleRate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    const AVDictionaryEntry* title = av_dict_get(stream->metadata, "title", nullptr, 0);
    if (title == nullptr) title = av_dict_get(stream->metadata, "handler_name", nullptr, 0);
    s.title = title ? title->value : "";
    const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0);
    s.language = language ? language->value : "";
    s.isDefault = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
    s.timeBase = stream->time_base;
    s.avgFrameRate = stream->avg_frame_rate;
    s.realFrameRate = stream->r_frame_rate;
    if (stream->start_time != AV_NOPTS_VALUE && stream->duration > 0) {
      s.containerEnd = stream->start_time + stream->duration;
    }
    summary.streams.push_back(s);
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input.get(), packet) >= 0) {
    StreamSummary& s = summary.streams[packet->stream_index];
    s.pts.push_back(packet->pts);
    s.dts.push_back(packet->dts);
    s.durations.push_back(packet->duration);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return summary;
}

std::vector<std::vector<float>> DecodeAudio(const std::string& path, int* sampleRate, double* startSeconds,
                                            int audioTrack) {
  std::vector<std::vector<float>> channels;
  InputPtr input = OpenInput(path);
  if (!input) return channels;
  int index = -1;
  if (audioTrack < 0) {
    index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  } else {
    for (unsigned i = 0, n = 0; i < input->nb_streams && index < 0; ++i) {
      if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && int(n++) == audioTrack) index = int(i);
    }
  }
  if (index < 0) return channels;
  DecoderPtr decoder = OpenDecoder(input->streams[index]);
  if (!decoder) return channels;
  *sampleRate = decoder->sample_rate;
  channels.resize(decoder->ch_layout.nb_channels);
  const AVRational timeBase = input->streams[index]->time_base;
  bool first = true;
  DecodeStream(input.get(), index, decoder.get(), [&](AVFrame* frame) {
    if (first && startSeconds != nullptr) *startSeconds = frame->best_effort_timestamp * av_q2d(timeBase);
    first = false;
    // FFmpeg's AAC decoder gives planar float.
    for (int c = 0; c < frame->ch_layout.nb_channels && c < int(channels.size()); ++c) {
      const float* samples = reinterpret_cast<const float*>(frame->extended_data[c]);
      channels[c].insert(channels[c].end(), samples, samples + frame->nb_samples);
    }
  });
  return channels;
}

std::vector<DecodedPicture> DecodeVideo(const std::string& path, int step, int limit) {
  std::vector<DecodedPicture> pictures;
  SwsContext* scaler = nullptr;
  int n = 0;
  ForEachVideoFrame(path, [&](AVFrame* frame, double seconds) {
    if (n++ % step != 0 || int(pictures.size()) >= limit) return;
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                  nullptr);
    DecodedPicture picture;
    picture.seconds = seconds;
    picture.width = frame->width;
    picture.height = frame->height;
    // swscale's vector code may write a little past the end of a row whose
    // length is not a multiple of its block size: room for that, then the
    // picture's own size.
    const size_t size = size_t(frame->width) * frame->height * 3;
    picture.rgb.resize(size + 64);
    uint8_t* planes[1] = {picture.rgb.data()};
    const int strides[1] = {frame->width * 3};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    picture.rgb.resize(size);
    pictures.push_back(std::move(picture));
  });
  sws_freeContext(scaler);
  return pictures;
}

bool ForEachVideoLuma(const std::string& path, const std::function<void(const LumaPicture&)>& onPicture) {
  return ForEachVideoFrame(path, [&](AVFrame* frame, double seconds) {
    LumaPicture picture;
    picture.seconds = seconds;
    picture.width = frame->width;
    picture.height = frame->height;
    picture.stride = frame->linesize[0];
    picture.luma = frame->data[0];
    onPicture(picture);
  });
}

std::vector<std::pair<double, double>> VideoBrightness(const std::string& path) {
  std::vector<std::pair<double, double>> values;
  // Luma sampled every 4th pixel of every 4th row.
  ForEachVideoLuma(path, [&](const LumaPicture& picture) {
    double sum = 0;
    for (int y = 0; y < picture.height; y += 4) {
      for (int x = 0; x < picture.width; x += 4) sum += picture.At(x, y);
    }
    const double count = double((picture.height + 3) / 4) * ((picture.width + 3) / 4);
    values.push_back({picture.seconds, sum / count});
  });
  return values;
}

std::string FfmpegDecodeErrors(const std::string& path) { return FfmpegDecodeErrors(path, -1); }

namespace {

uint32_t Be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint64_t Be64(const unsigned char* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// Calls visit(type, body, bodySize) for each box in [data, data + size).
template <typename Visit>
void EachBox(const unsigned char* data, size_t size, Visit visit) {
  for (size_t at = 0; at + 8 <= size;) {
    uint64_t boxSize = Be32(data + at);
    size_t header = 8;
    if (boxSize == 1 && at + 16 <= size) {
      boxSize = Be64(data + at + 8);
      header = 16;
    }
    if (boxSize < header || at + boxSize > size) return;
    visit(std::string(reinterpret_cast<const char*>(data + at + 4), 4), data + at + header, size_t(boxSize - header));
    at += boxSize;
  }
}

}  // namespace

Mp4Header ReadMp4Header(const std::string& path) {
  Mp4Header header;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return header;
  std::vector<unsigned char> data;
  std::array<unsigned char, 65536> chunk;
  for (size_t n; (n = fread(chunk.data(), 1, chunk.size(), file)) > 0;) data.insert(data.end(), chunk.data(), chunk.data() + n);
  fclose(file);
  uint32_t timescale = 0;
  EachBox(data.data(), data.size(), [&](const std::string& type, const unsigned char* body, size_t size) {
    if (type != "moov" || header.found) return;
    header.found = true;
    EachBox(body, size, [&](const std::string& inner, const unsigned char* box, size_t boxSize) {
      if (inner == "mvhd" && boxSize >= 32) {
        const bool v1 = box[0] == 1;
        timescale = Be32(box + (v1 ? 20 : 12));
        const uint64_t duration = v1 ? Be64(box + 24) : Be32(box + 16);
        if (timescale) header.movieSeconds = double(duration) / timescale;
      }
      if (inner == "mvex") {
        header.fragmented = true;
        EachBox(box, boxSize, [&](const std::string& part, const unsigned char* mehd, size_t mehdSize) {
          if (part != "mehd" || mehdSize < 8 || timescale == 0) return;
          const uint64_t duration = mehd[0] == 1 ? Be64(mehd + 4) : Be32(mehd + 4);
          header.fragmentedSeconds = double(duration) / timescale;
        });
      }
    });
  });
  return header;
}
