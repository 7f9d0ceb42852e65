#include "support/syntheticaudio.h"

#include "capture/captureclock.h"
#include <chrono>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/time.h>
}

SyntheticAudioCapturer::SyntheticAudioCapturer(int rate, AVSampleFormat format, int channelCount,
                                               double frequency, double amplitude)
    : frequency_(frequency), amplitude_(amplitude) {
  sampleRate = rate;
  sampleFormat = format;
  channels = channelCount;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channelCount);
  channelLayout = static_cast<int64_t>(layout.u.mask);
}

SyntheticAudioCapturer::~SyntheticAudioCapturer() { Stop(); }

bool SyntheticAudioCapturer::Init(const std::string& name, const std::string& id, bool input) {
  deviceName = name;
  deviceId = id;
  isInput = input;
  initialized = true;
  return true;
}

bool SyntheticAudioCapturer::Start() {
  if (!initialized || running) return false;
  running = true;
  startTime_ = CaptureClockNow();
  captureThread = std::thread(&SyntheticAudioCapturer::CaptureLoop, this);
  return true;
}

bool SyntheticAudioCapturer::Stop() {
  running = false;
  if (captureThread.joinable() && captureThread.get_id() != std::this_thread::get_id()) captureThread.join();
  return true;
}

void SyntheticAudioCapturer::Fill(AVFrame* frame, int64_t firstSample) const {
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(sampleFormat));
  const bool isFloat = sampleFormat == AV_SAMPLE_FMT_FLT || sampleFormat == AV_SAMPLE_FMT_FLTP;
  for (int i = 0; i < frame->nb_samples; ++i) {
    const double t = double(firstSample + i) / sampleRate;
    const double value = amplitude_ * std::sin(2 * M_PI * frequency_ * t);
    for (int c = 0; c < channels; ++c) {
      uint8_t* plane = frame->extended_data[planar ? c : 0];
      const int slot = planar ? i : i * channels + c;
      if (isFloat) {
        reinterpret_cast<float*>(plane)[slot] = static_cast<float>(value);
      } else {
        reinterpret_cast<int16_t*>(plane)[slot] = static_cast<int16_t>(value * 32767);
      }
    }
  }
}

void SyntheticAudioCapturer::CaptureLoop() {
  const int packet = sampleRate / 100;  // 10 ms
  AVFrame* frame = av_frame_alloc();
  frame->format = sampleFormat;
  frame->sample_rate = sampleRate;
  frame->nb_samples = packet;
  av_channel_layout_from_mask(&frame->ch_layout, static_cast<uint64_t>(channelLayout));
  av_frame_get_buffer(frame, 0);

  const auto start = std::chrono::steady_clock::now();
  int64_t delivered = 0;  // samples
  while (running) {
    const int64_t end = delivered + packet;
    std::this_thread::sleep_until(start + std::chrono::microseconds(end * 1000000 / sampleRate));
    const int stall = stallMs_.exchange(0);
    if (stall > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(stall));
      // The device lost that stretch; capture resumes at the current time.
      delivered += int64_t(stall) * sampleRate / 1000;
      deliveredUntil_ = startTime_ + delivered * 1000000 / sampleRate;
      continue;
    }
    Fill(frame, delivered);
    frame->pts = frame->pkt_dts = startTime_ + delivered * 1000000 / sampleRate;
    if (onFrame) onFrame(frame, index);
    samplesDelivered += packet;
    delivered = end;
    deliveredUntil_ = startTime_ + delivered * 1000000 / sampleRate;
  }
  av_frame_free(&frame);
}
