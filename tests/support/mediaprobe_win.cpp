#include "support/mediaprobe.h"

#include <cstdarg>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// There is no ffmpeg program beside the libraries here, so the file is read
// and decoded the way `ffmpeg -v error -f null` does: every error FFmpeg
// logs on the way, and timestamps that do not increase.
namespace {

std::mutex sinkMutex;
std::string* sink = nullptr;

void CollectErrors(void* object, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int printPrefix = 1;
  av_log_format_line(object, level, format, args, line, sizeof(line), &printPrefix);
  std::lock_guard<std::mutex> lock(sinkMutex);
  if (sink != nullptr) *sink += line;
}

void ReadAll(const std::string& path, double seconds, std::string* errors) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) {
    *errors += path + ": cannot be opened\n";
    return;
  }
  std::map<int, AVCodecContext*> decoders;
  std::map<int, int64_t> lastDts;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&](AVCodecContext* decoder) {
    while (avcodec_receive_frame(decoder, frame) == 0) av_frame_unref(frame);
  };
  if (avformat_find_stream_info(input, nullptr) < 0) *errors += "stream information cannot be read\n";
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* parameters = input->streams[i]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) {
      *errors += "no decoder for stream " + std::to_string(i) + "\n";
      continue;
    }
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, parameters);
    decoder->pkt_timebase = input->streams[i]->time_base;
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
      *errors += "decoder of stream " + std::to_string(i) + " cannot be opened\n";
      avcodec_free_context(&decoder);
      continue;
    }
    decoders[int(i)] = decoder;
  }
  int read = 0;
  while ((read = av_read_frame(input, packet)) >= 0) {
    const AVStream* stream = input->streams[packet->stream_index];
    const bool inTime = seconds < 0 || packet->pts == AV_NOPTS_VALUE ||
                        (packet->pts - (stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time)) *
                                av_q2d(stream->time_base) <
                            seconds;
    auto decoder = decoders.find(packet->stream_index);
    if (inTime && decoder != decoders.end()) {
      if (packet->dts != AV_NOPTS_VALUE) {
        auto last = lastDts.find(packet->stream_index);
        if (last != lastDts.end() && packet->dts <= last->second) {
          *errors += "stream " + std::to_string(packet->stream_index) + ": non monotonically increasing dts " +
                     std::to_string(last->second) + " >= " + std::to_string(packet->dts) + "\n";
        }
        lastDts[packet->stream_index] = packet->dts;
      }
      if (avcodec_send_packet(decoder->second, packet) < 0) {
        *errors += "stream " + std::to_string(packet->stream_index) + ": packet refused\n";
      }
      drain(decoder->second);
    }
    av_packet_unref(packet);
  }
  if (read != AVERROR_EOF) *errors += "reading stopped before the end\n";
  for (auto& [index, decoder] : decoders) {
    avcodec_send_packet(decoder, nullptr);
    drain(decoder);
    avcodec_free_context(&decoder);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&input);
}

}  // namespace

std::string FfmpegDecodeErrors(const std::string& path, double seconds) {
  std::string errors;
  {
    std::lock_guard<std::mutex> lock(sinkMutex);
    sink = &errors;
  }
  av_log_set_callback(CollectErrors);
  std::string found;
  ReadAll(path, seconds, &found);
  av_log_set_callback(av_log_default_callback);
  {
    std::lock_guard<std::mutex> lock(sinkMutex);
    sink = nullptr;
  }
  return errors + found;
}
