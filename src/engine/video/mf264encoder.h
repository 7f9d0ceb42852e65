#pragma once

#include <functional>
#include <memory>

#include "engine/video/h264encoder.h"

// H.264 through the graphics hardware's encoder as Windows' Media Foundation
// offers it ("h264_mf" with hardware transforms only: Intel Quick Sync, AMD
// and NVIDIA encoders, through their drivers). Microsoft's software
// transform is not used: the software encoder does better on the CPU.
//
// FFmpeg's Media Foundation encoder refuses to open on a thread of a
// single-threaded COM apartment (the GUI thread is one: Qt initialises OLE
// there), and it ends COM on the thread that closes it. So the probe, the
// open and the close run on a thread of this encoder's own in the
// multithreaded apartment, which lives as long as the encoder; the worker
// encodes in that apartment too.
class Mf264Encoder : public H264Encoder {
 public:
  Mf264Encoder();
  ~Mf264Encoder() override;

  // Opens a display-sized NV12 hardware encoder once to see whether there
  // is one; logs why not.
  bool IsSupported() override;
  using H264Encoder::Init;
  int Init(int width, int height, AVRational frameRate, int quality, int keyFrameSeconds) override;
  void Release() override;

 private:
  class ComThread;
  std::unique_ptr<ComThread> comThread_;
};
