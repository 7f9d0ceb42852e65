#pragma once

#include <string>

#include "core/avptr.h"
#include "engine/video/videoencoderinterface.h"

// What distinguishes one FFmpeg H.264 encoder from another.
struct H264EncoderTraits {
  std::string codecName;
  int pixelFormat;
  // Options given at open, "key=value" pairs.
  std::vector<std::pair<std::string, std::string>> options;
  // Added when the quantiser range is a single value: the encoder then runs
  // at that quantiser ("qp") without rate control, with these settings.
  std::vector<std::pair<std::string, std::string>> fixedQuantiserOptions;
  bool clearClosedGop;
  bool logFrameRate;
  const char* successLog;
  // An encoder that takes a 0..100 quality instead of quantisers gets one
  // of the same level through this option (empty: quantisers only).
  std::string qualityOption;
  // The codec's time base is the capture clock's (microseconds), the unit of
  // the timestamps it is given, instead of one frame: for an encoder that
  // hands them on (Media Foundation gives them to the hardware's rate
  // control). The packets come back in the same unit either way.
  bool captureTimeBase = false;
};

// An encoder through one of FFmpeg's H.264 encoders, configured for screen
// content: fixed quantiser range from the quality, no B-frames, parameter
// sets in the global header.
class H264Encoder : public VideoEncoderInterface {
 public:
  explicit H264Encoder(H264EncoderTraits traits);
  ~H264Encoder() override;

  using VideoEncoderInterface::Init;
  int Init(int width, int height, AVRational frameRate, int quality, int keyFrameSeconds) override;
  int PixelFormat() const override { return traits_.pixelFormat; }
  int ExtradataSize() const override;
  const uint8_t* Extradata() const override;
  void Release() override;

  const AVCodecContext* Context() const { return context_.get(); }

  // Group of pictures and quantiser limits for the given settings.
  static int GopSize(int keyFrameSeconds, AVRational frameRate);
  static int GopSize(int keyFrameSeconds, int frameRate) { return GopSize(keyFrameSeconds, AVRational{frameRate, 1}); }
  static int QMax(int quality);
  static constexpr int kQMin = 20;
  // The 0..100 quality of the same level as an H.264 quantiser (0..51).
  static int QualityOfQuantiser(int quantiser);

  // Opens and closes the codec for display-sized NV12 pictures at 30 fps
  // with these options, the hardware encoders' probe: 0 when it opened, else
  // FFmpeg's error (-1 when no context could be had).
  static int OpenAtDisplaySize(const AVCodec* codec, AVDictionary** options);

 protected:
  void Run() override;
  void Finish() override;

 private:
  int Encode(const AVFrame* frame);

  H264EncoderTraits traits_;
  const AVCodec* codec_ = nullptr;
  AvCodecContextPtr context_;
  AvFramePtr frame_;
  AvPacketPtr packet_;
  int bufferSize_ = 0;
};
