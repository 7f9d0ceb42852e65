/*
 * Wraps a libswresample context that turns device packets into one fixed output format. Open
 * either sets up the context or, for equal formats, leaves it null, and that null is what makes
 * Convert hand back the caller's own pointer. Otherwise Convert writes into a buffer that is kept
 * between calls and grows when a packet needs more room.
 */
#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/sampleconverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <vector>

#include "core/averror.h"

namespace {

// A mono device goes to the front left and right at its full level, as the
// device itself would play it (the resampler's own choice is 3 dB less).
int SetMonoMatrix(SwrContext* context, const AVChannelLayout& out) {
  const int left = av_channel_layout_index_from_channel(&out, AV_CHAN_FRONT_LEFT);
  const int right = av_channel_layout_index_from_channel(&out, AV_CHAN_FRONT_RIGHT);
  // Without both front channels the resampler keeps its own mix, which is not an error.
  if (left < 0 || right < 0) return 0;
  // One row per output channel and a single input column, hence the stride of 1: stereo gives {1,
  // 1}, and further channels stay at 0.
  std::vector<double> matrix(static_cast<size_t>(out.nb_channels), 0.0);
  matrix[static_cast<size_t>(left)] = 1.0;
  matrix[static_cast<size_t>(right)] = 1.0;
  return swr_set_matrix(context, matrix.data(), 1);
}

}  // namespace

SampleConverter::~SampleConverter() { Close(); }

void SampleConverter::Close() {
  swr_free(&context_);
  av_freep(&buffer_);
  capacity_ = 0;
}

bool SampleConverter::Open(const WasapiSampleFormat& from, const WasapiSampleFormat& to) {
  // Dropping the old context first lets equal formats end up as passthrough. A failed Open also
  // leaves it null, so the caller must heed the false result and not go on to Convert.
  Close();
  to_ = to;
  if (from.rate == to.rate && from.channels == to.channels && from.layout == to.layout &&
      from.format == to.format) {
    return true;
  }
  AVChannelLayout inLayout;
  AVChannelLayout outLayout;
  av_channel_layout_from_mask(&inLayout, from.layout);
  av_channel_layout_from_mask(&outLayout, to.layout);
  int ret = swr_alloc_set_opts2(&context_, &outLayout, to.format, to.rate, &inLayout, from.format,
                                from.rate, 0, nullptr);
  // A custom matrix only takes effect when set before swr_init.
  if (ret >= 0 && from.channels == 1) ret = SetMonoMatrix(context_, outLayout);
  if (ret >= 0) ret = swr_init(context_);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (ret < 0) {
    LOG(ERROR) << "WASAPI: cannot convert " << from.rate << " Hz " << from.channels << " channels to "
               << to.rate << " Hz " << to.channels << " channels,error is " << AvErrorText(ret);
    swr_free(&context_);
    return false;
  }
  LOG(INFO) << "WASAPI: converting " << from.rate << " Hz " << from.channels << " channels format "
            << from.format << " to " << to.rate << " Hz " << to.channels << " channels";
  return true;
}

int SampleConverter::Convert(const uint8_t* data, int frames, const uint8_t** out) {
  if (context_ == nullptr) {
    *out = data;
    return frames;
  }
  // An upper bound that includes samples held back from earlier calls, so the count really written
  // may be smaller.
  const int needed = swr_get_out_samples(context_, frames);
  if (needed < 0) return -1;
  if (needed > capacity_) {
    av_freep(&buffer_);
    // Cleared along with the buffer, so that a failed allocation is tried again on the next call.
    capacity_ = 0;
    if (av_samples_alloc(&buffer_, nullptr, to_.channels, needed, to_.format, 1) < 0) return -1;
    capacity_ = needed;
  }
  const uint8_t* in[1] = {data};
  uint8_t* dst[1] = {buffer_};
  const int written = swr_convert(context_, dst, capacity_, data != nullptr ? in : nullptr, frames);
  *out = buffer_;
  return written;
}
