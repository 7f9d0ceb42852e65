#include "engine/aacstream.h"

#include <glog/logging.h>

#include "core/averror.h"
#include "engine/audio/aacencoder.h"
#include "engine/mp4output.h"
#include "engine/muxerstats.h"
#include "engine/recordingclock.h"

namespace {

// Silence the audio may get at its end to meet the end of the video.
constexpr int kMaxEndPaddingFrames = 50;

}  // namespace

AacStream::AacStream(Mp4Output* output, const RecordingClock* clock, FailureFn onFailure)
    : output_(output), clock_(clock), onFailure_(std::move(onFailure)) {}

AacStream::~AacStream() = default;  // the encoder, its worker first

bool AacStream::Init(const MuxerParams& params, const std::string& title, const std::string& language,
                     bool isDefault) {
  encoder_ = std::make_unique<AacEncoder>();
  if (encoder_->Init(params.channels, params.sampleRate, params.sampleFormat, params.audioBitRate) != 0) {
    LOG(ERROR) << "audio encoder inits failed";
    return false;
  }
  timeBase_ = encoder_->Context()->time_base;
  encoder_->packetCallback = [this](AVPacket* packet) { OnPacket(packet); };
  encoder_->errorCallback = [this](int code) {
    LOG(ERROR) << "audio encoder failed,error is " << code;
    onFailure_(RecordFailure::AudioEncoder);
  };
  if (!packer_.Init(params.channels, encoder_->FrameSize(), params.sampleFormat, params.sampleRate)) {
    LOG(ERROR) << "aac frame packer inits failed";
    return false;
  }
  stream_ = output_->NewStream();
  if (stream_ == nullptr) {
    LOG(ERROR) << "new aac stream failed";
    return false;
  }
  // MP4 keeps a track's name in its handler name; "title" serves containers
  // that have a title of their own.
  av_dict_set(&stream_->metadata, "title", title.c_str(), 0);
  av_dict_set(&stream_->metadata, "handler_name", title.c_str(), 0);
  if (!language.empty()) av_dict_set(&stream_->metadata, "language", language.c_str(), 0);
  stream_->disposition = isDefault ? AV_DISPOSITION_DEFAULT : 0;
  stream_->time_base = AVRational{1, params.sampleRate};
  // Rate, layout, format, bit rate, frame size, priming and the global
  // header (AudioSpecificConfig) of the open encoder.
  const int ret = avcodec_parameters_from_context(stream_->codecpar, encoder_->Context());
  if (ret < 0) {
    LOG(ERROR) << "aac stream parameters failed" << ",error is " << AvErrorText(ret);
    return false;
  }
  return true;
}

int AacStream::FrameSize() const { return encoder_ ? encoder_->FrameSize() : 0; }

bool AacStream::StartEncoder() {
  if (encoder_->Start() == 0) return true;
  LOG(ERROR) << "audio encoder start failed";
  return false;
}

void AacStream::StopEncoder() { encoder_->Stop(); }

void AacStream::Push(const AVFrame* frame) {
  if (!output_->Writing()) return;
  packer_.Push(frame, [this](AVFrame* aacFrame) { Queue(aacFrame); });
}

// A full queue drops the frame (counted by the encoder); a frame the
// encoder refuses otherwise means the sound path is broken.
void AacStream::Queue(AVFrame* frame) {
  if (encoder_->PushFrame(frame) == 0) return;
  const uint64_t dropped = encoder_->DroppedFrames();
  if (dropped > dropsSeen_) {
    dropsSeen_ = dropped;
    if (dropped == 1 || dropped % 100 == 0) LOG(ERROR) << "audio encoder queue full, frames dropped: " << dropped;
    return;
  }
  LOG(ERROR) << "audio encoder refused a frame of " << frame->nb_samples << " samples";
  onFailure_(RecordFailure::AudioEncoder);
}

void AacStream::Finish(int64_t end) {
  if (!output_->Writing()) return;
  packer_.Finish(end, kMaxEndPaddingFrames, [this](AVFrame* aacFrame) { Queue(aacFrame); });
}

void AacStream::AddStats(MuxerStats* stats) const {
  stats->audioFramesEncoded += encoder_->EncodedFrames();
  stats->audioSamplesEncoded += encoder_->EncodedFrames() * encoder_->FrameSize();
  stats->audioFramesDropped += encoder_->DroppedFrames();
  stats->audioPacketsWritten += stream_ != nullptr ? output_->PacketsWritten(stream_) : 0;
}

void AacStream::OnPacket(AVPacket* packet) {
  if (!output_->Writing()) return;
  if (packet->data == nullptr || packet->size <= 0) return;
  clock_->MakeRelative(packet, timeBase_);
  if (output_->Write(packet, stream_, timeBase_) != 0) onFailure_(RecordFailure::WriteFailed);
}
