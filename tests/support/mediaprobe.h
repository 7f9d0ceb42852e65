#pragma once

// Reads a recording back with libavformat/libavcodec, so tests judge what
// was written by decoding it.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

struct StreamSummary {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  std::string codec;     // "h264", "aac"
  std::string profile;   // "LC", "High", ...
  std::string pixelFormat;
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  std::string title;
  std::string language;    // ISO 639-2 as the container stores it ("und": none)
  bool isDefault = false;  // the track players pick
  AVRational timeBase{0, 1};
  AVRational avgFrameRate{0, 1};  // as the demuxer reads it from the container
  AVRational realFrameRate{0, 1}; // r_frame_rate
  std::vector<int64_t> pts;      // packets in file order, stream time base
  std::vector<int64_t> dts;
  std::vector<int64_t> durations;
  // Where the container says the stream ends (start + duration, stream
  // time base); INT64_MIN when it does not say.
  int64_t containerEnd = INT64_MIN;

  double Seconds(int64_t value) const { return value * av_q2d(timeBase); }
  // First pts, and last pts + its duration, in seconds. The MP4 reader
  // gives the packets of a fragmented file no duration of their own; it
  // falls back on a frame rate in the video's headers, which not every
  // encoder writes. Without one the container's end says where it ends.
  double Start() const;
  double End() const;
};

struct MediaSummary {
  bool opened = false;
  std::vector<StreamSummary> streams;
  double durationSeconds = 0;  // container duration
};

MediaSummary ProbeMedia(const std::string& path);

// All audio of the file's first audio stream (the one players pick; or the
// `audioTrack`-th audio stream, from 0, in the file's order), decoded to
// float; one vector per channel. startSeconds (optional): the time of the
// first sample.
std::vector<std::vector<float>> DecodeAudio(const std::string& path, int* sampleRate,
                                            double* startSeconds = nullptr, int audioTrack = -1);

// Mean luma (0..255) of every picture of the first video stream, with its
// time in seconds.
std::vector<std::pair<double, double>> VideoBrightness(const std::string& path);

struct DecodedPicture {
  double seconds = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // packed RGB24
  // The pixel at (x, y) as {r, g, b}.
  const uint8_t* At(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};

// Decodes the first video stream; keeps every `step`-th picture (step 1:
// all), at most `limit` pictures.
std::vector<DecodedPicture> DecodeVideo(const std::string& path, int step = 1, int limit = 1 << 30);

// A decoded picture's luma plane (the recordings' formats are YUV), valid
// only during the call it is passed to.
struct LumaPicture {
  double seconds = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
  const uint8_t* luma = nullptr;
  uint8_t At(int x, int y) const { return luma[size_t(y) * stride + x]; }
};

// Decodes the first video stream picture by picture, without keeping them;
// false when the file has no video that can be decoded.
bool ForEachVideoLuma(const std::string& path, const std::function<void(const LumaPicture&)>& onPicture);

// What `ffmpeg -v error -i path -f null -` prints (empty for a clean file);
// on Windows, what reading and decoding the file in this process reports.
std::string FfmpegDecodeErrors(const std::string& path);
// The same for the file's first `seconds` only.
std::string FfmpegDecodeErrors(const std::string& path, double seconds);

// What an MP4 file's index says of its length, read from the boxes
// themselves: the movie header's duration and, for a fragmented file, the
// movie-extends header's (negative when the file has none).
struct Mp4Header {
  bool found = false;
  bool fragmented = false;  // has an mvex box
  double movieSeconds = -1;
  double fragmentedSeconds = -1;
};
Mp4Header ReadMp4Header(const std::string& path);
