#include "engine/audiotrack.h"

#include <glog/logging.h>

#include <algorithm>

#include "capture/audiocapturer.h"
#include "core/averror.h"
#include "engine/audio/aacencoder.h"
#include "engine/audiomixer.h"
#include "engine/filteraresample.h"
#include "engine/mp4output.h"
#include "engine/muxerstats.h"
#include "engine/recordingclock.h"

namespace {

// Silence the audio may get at its end to meet the end of the video.
constexpr int kMaxEndPaddingFrames = 50;

}  // namespace

AudioTrack::AudioTrack(Mp4Output* output, const RecordingClock* clock, const std::atomic<bool>* accepting,
                       FailureFn onFailure)
    : output_(output), clock_(clock), accepting_(accepting), onFailure_(std::move(onFailure)) {}

AudioTrack::~AudioTrack() = default;  // encoder, mixer or resampler

bool AudioTrack::Init(const MuxerParams& params, AudioCapturer** sources, int count, int64_t length) {
  length_ = length;
  sources_.assign(sources, sources + std::min(count, 2));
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

  for (size_t i = 0; i < sources_.size(); ++i) {
    // A sound source that loses its device goes on with silence.
    sources_[i]->SetCallbacks([this](AVFrame* frame, int index) { OnFrame(frame, index); },
                              [](int code, int index) {
                                LOG(ERROR) << "audio source " << index << " reports error " << code;
                              },
                              static_cast<int>(i));
  }

  const AudioFormat target =
      MakeAudioFormat(RecordingClock::kTimeBase, params.sampleRate, params.sampleFormat, params.channels);
  auto sourceFormat = [](AudioCapturer* source) {
    AudioFormat format =
        MakeAudioFormat(source->GetTimeBase(), source->sampleRate, source->sampleFormat, source->channels);
    format.channelLayout = SourceChannelMask(static_cast<uint64_t>(source->channelLayout), source->channels);
    return format;
  };

  // The graph's sink hands out whole AAC frames, which go on to the
  // encoder by reference.
  const int frameSize = encoder_->FrameSize();
  const auto onFiltered = [this](AVFrame* frame, int) { OnFiltered(frame); };
  const auto onFilterError = [this](int code, int) {
    LOG(ERROR) << "audio filter failed,error is " << code;
    onFailure_(RecordFailure::AudioEncoder);
  };
  AVRational filterTimeBase{0, 1};
  if (sources_.size() == 1) {
    resampler_ = std::make_unique<filter_aresample>();
    if (resampler_->Init(sourceFormat(sources_[0]), target, 0, frameSize) != 0) {
      LOG(ERROR) << "aresample inits failed";
      return false;
    }
    resampler_->frameCallback = onFiltered;
    resampler_->errorCallback = onFilterError;
    filterTimeBase = resampler_->OutputTimeBase();
  } else {
    mixer_ = std::make_unique<AudioMixer>();
    if (mixer_->Init(sourceFormat(sources_[0]), sourceFormat(sources_[1]), target, frameSize) != 0) {
      LOG(ERROR) << "amix inits failed";
      return false;
    }
    mixer_->frameCallback = onFiltered;
    mixer_->errorCallback = onFilterError;
    filterTimeBase = mixer_->OutputTimeBase();
  }
  // The encoder's frames carry the filter's timestamps as they are.
  if (av_cmp_q(filterTimeBase, timeBase_) != 0) {
    LOG(ERROR) << "audio filter gives frames in 1/" << filterTimeBase.den << " s, the encoder takes 1/"
               << timeBase_.den;
    return false;
  }
  if (!packer_.Init(params.channels, frameSize, params.sampleFormat, params.sampleRate)) {
    LOG(ERROR) << "aac frame packer inits failed";
    return false;
  }

  if (avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr) {
    LOG(ERROR) << "find aac failed";
    return false;
  }
  stream_ = output_->NewStream();
  if (stream_ == nullptr) {
    LOG(ERROR) << "new aac stream failed";
    return false;
  }
  // MP4 keeps a track's name in its handler name; "title" serves containers
  // that have a title of their own.
  av_dict_set(&stream_->metadata, "title", "Track1", 0);
  av_dict_set(&stream_->metadata, "handler_name", "Track1", 0);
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

bool AudioTrack::StartStages() {
  if (encoder_->Start() != 0) {
    LOG(ERROR) << "audio encoder start failed";
    return false;
  }
  const int ret = mixer_ ? mixer_->Start() : resampler_->Start();
  if (ret != 0) {
    LOG(ERROR) << "audio filter start failed";
    encoder_->Stop();
    return false;
  }
  return true;
}

bool AudioTrack::StartSources() {
  bool started = true;
  for (AudioCapturer* source : sources_) {
    if (source->Start() == 0) continue;
    LOG(ERROR) << "audio source " << source->index << " start failed";
    started = false;
  }
  return started;
}

void AudioTrack::StopSources() {
  for (AudioCapturer* source : sources_) {
    if (source->Stop() != 0) LOG(ERROR) << "audio source " << source->index << " stop failed";
  }
}

void AudioTrack::StopFilter() {
  const int ret = mixer_ ? mixer_->Stop() : resampler_->Stop();
  if (ret != 0) {
    LOG(ERROR) << "audio filter stop failed,error is " << ret;
    onFailure_(RecordFailure::AudioEncoder);
  }
}

void AudioTrack::StopEncoder() { encoder_->Stop(); }

void AudioTrack::AddStats(MuxerStats* stats) const {
  stats->audioFramesEncoded = encoder_->EncodedFrames();
  stats->audioSamplesEncoded = stats->audioFramesEncoded * encoder_->FrameSize();
  stats->audioFramesDropped = encoder_->DroppedFrames();
  stats->audioPacketsWritten = stream_ != nullptr ? output_->PacketsWritten(stream_) : 0;
  stats->silenceSamplesInserted = silenceSamples_;
}

void AudioTrack::OnFrame(AVFrame* frame, int index) {
  if (!*accepting_ || clock_->Paused() || index < 0 || index > 1 || failed_) return;
  frame->pts = clock_->WithoutPauses(frame->pts);
  frame->pkt_dts = frame->pts;
  if (frame->pts < clock_->StartTime()) return;  // captured before the recording began
  if (length_ > 0 && frame->pts - clock_->StartTime() >= length_) return;  // after its end
  AVFrame* silence = gapFillers_[index].Check(frame);
  for (AVFrame* piece : {silence, frame}) {
    if (piece == nullptr) continue;
    if (piece == silence) silenceSamples_ += piece->nb_samples;
    const int ret = mixer_ ? mixer_->PushFrame(piece, index) : resampler_->PushFrame(piece);
    if (ret != 0) {
      failed_ = true;  // no more sound until the owner stops the recording
      onFailure_(RecordFailure::AudioEncoder);
      return;
    }
  }
}

void AudioTrack::OnFiltered(AVFrame* frame) {
  if (!output_->Writing()) return;
  packer_.Push(frame, [this](AVFrame* aacFrame) { Queue(aacFrame); });
}

// A full queue drops the frame (counted by the encoder); a frame the
// encoder refuses otherwise means the sound path is broken.
void AudioTrack::Queue(AVFrame* frame) {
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

void AudioTrack::Finish(int64_t videoEnd) {
  if (!output_->Writing()) return;
  int64_t end = AV_NOPTS_VALUE;
  if (videoEnd != INT64_MIN) {
    end = av_rescale_q(videoEnd + clock_->StartTime(), RecordingClock::kTimeBase, timeBase_);
  }
  packer_.Finish(end, kMaxEndPaddingFrames, [this](AVFrame* aacFrame) { Queue(aacFrame); });
}

void AudioTrack::OnPacket(AVPacket* packet) {
  if (!output_->Writing()) return;
  if (packet->data == nullptr || packet->size <= 0) return;
  clock_->MakeRelative(packet, timeBase_);
  if (output_->Write(packet, stream_, timeBase_) != 0) onFailure_(RecordFailure::WriteFailed);
}
