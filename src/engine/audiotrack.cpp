#include "engine/audiotrack.h"

#include <glog/logging.h>

#include <algorithm>

#include "capture/audiocapturer.h"
#include "engine/aacstream.h"
#include "engine/audiomixer.h"
#include "engine/filteraresample.h"
#include "engine/mp4output.h"
#include "engine/muxerstats.h"
#include "engine/recordingclock.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace {

// The microphone's frames held while the system sound has not begun: about
// ten seconds of 10 ms packets. The mix waits as long for its first sample.
constexpr size_t kMaxHeldFrames = 1000;

AudioFormat SourceFormat(AudioCapturer* source) {
  AudioFormat format =
      MakeAudioFormat(source->GetTimeBase(), source->sampleRate, source->sampleFormat, source->channels);
  format.channelLayout = SourceChannelMask(static_cast<uint64_t>(source->channelLayout), source->channels);
  return format;
}

// The frame from its `skip`-th sample on, by reference (the planes'
// pointers moved on); null when nothing is left or no reference is had.
AvFramePtr TailOf(const AVFrame* frame, int skip) {
  if (skip >= frame->nb_samples) return nullptr;
  AvFramePtr tail(av_frame_clone(frame));
  if (!tail || skip <= 0) return tail;
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int channels = frame->ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  const int step = skip * av_get_bytes_per_sample(format) * (planar ? 1 : channels);
  for (int p = 0; p < planes; ++p) tail->extended_data[p] += step;
  if (tail->extended_data != tail->data) {
    for (int p = 0; p < planes && p < AV_NUM_DATA_POINTERS; ++p) tail->data[p] += step;
  }
  tail->nb_samples -= skip;
  tail->pts += av_rescale(skip, 1000000, frame->sample_rate);
  tail->pkt_dts = tail->pts;
  return tail;
}

AudioFormat TargetFormat(const MuxerParams& params) {
  return MakeAudioFormat(RecordingClock::kTimeBase, params.sampleRate, params.sampleFormat, params.channels);
}

}  // namespace

AudioTrack::AudioTrack(Mp4Output* output, const RecordingClock* clock, const std::atomic<bool>* accepting,
                       FailureFn onFailure)
    : output_(output), clock_(clock), accepting_(accepting), onFailure_(std::move(onFailure)) {}

// The filters first (their workers hand frames to the streams), then the
// streams' encoders.
AudioTrack::~AudioTrack() {
  resampler_.reset();
  mixer_.reset();
  for (SourceTrack& track : sourceTracks_) track.resampler.reset();
}

bool AudioTrack::Init(const MuxerParams& params, AudioCapturer** sources, int count, int64_t length) {
  length_ = length;
  sources_.assign(sources, sources + std::min(count, 2));
  // The mix's stream first: it is the file's first audio track.
  mix_ = std::make_unique<AacStream>(output_, clock_, onFailure_);
  if (!mix_->Init(params, "Track1", "", true)) return false;

  for (size_t i = 0; i < sources_.size(); ++i) {
    // A sound source that loses its device goes on with silence.
    sources_[i]->SetCallbacks([this](AVFrame* frame, int index) { OnFrame(frame, index); },
                              [](int code, int index) {
                                LOG(ERROR) << "audio source " << index << " reports error " << code;
                              },
                              static_cast<int>(i));
  }

  // The graph's sink hands out whole AAC frames, which go on to the
  // encoder by reference.
  const AudioFormat target = TargetFormat(params);
  const int frameSize = mix_->FrameSize();
  const auto onFiltered = [this](AVFrame* frame, int) { mix_->Push(frame); };
  const auto onFilterError = [this](int code, int) {
    LOG(ERROR) << "audio filter failed,error is " << code;
    onFailure_(RecordFailure::AudioEncoder);
  };
  AVRational filterTimeBase{0, 1};
  if (sources_.size() == 1) {
    resampler_ = std::make_unique<filter_aresample>();
    if (resampler_->Init(SourceFormat(sources_[0]), target, 0, frameSize) != 0) {
      LOG(ERROR) << "aresample inits failed";
      return false;
    }
    resampler_->frameCallback = onFiltered;
    resampler_->errorCallback = onFilterError;
    filterTimeBase = resampler_->OutputTimeBase();
  } else {
    mixer_ = std::make_unique<AudioMixer>();
    if (mixer_->Init(SourceFormat(sources_[0]), SourceFormat(sources_[1]), target, frameSize) != 0) {
      LOG(ERROR) << "amix inits failed";
      return false;
    }
    mixer_->frameCallback = onFiltered;
    mixer_->errorCallback = onFilterError;
    filterTimeBase = mixer_->OutputTimeBase();
  }
  // The encoder's frames carry the filter's timestamps as they are.
  if (av_cmp_q(filterTimeBase, mix_->TimeBase()) != 0) {
    LOG(ERROR) << "audio filter gives frames in 1/" << filterTimeBase.den << " s, the encoder takes 1/"
               << mix_->TimeBase().den;
    return false;
  }
  if (params.separateTracks && sources_.size() == 2) {
    sourceTracks_.resize(2);
    if (!InitSourceTrack(params, 0, params.trackNames.systemSound) ||
        !InitSourceTrack(params, 1, params.trackNames.microphone)) {
      return false;
    }
    LOG(INFO) << "sound in three tracks: the mix, \"" << params.trackNames.systemSound << "\" and \""
              << params.trackNames.microphone << "\" (" << params.trackNames.language << ")";
  }
  return true;
}

bool AudioTrack::InitSourceTrack(const MuxerParams& params, int index, const std::string& title) {
  SourceTrack& track = sourceTracks_[index];
  track.stream = std::make_unique<AacStream>(output_, clock_, onFailure_);
  if (!track.stream->Init(params, title, params.trackNames.language, false)) return false;
  track.resampler = std::make_unique<filter_aresample>();
  if (track.resampler->Init(SourceFormat(sources_[index]), TargetFormat(params), index,
                            track.stream->FrameSize()) != 0) {
    LOG(ERROR) << "aresample of sound track " << index << " inits failed";
    return false;
  }
  if (av_cmp_q(track.resampler->OutputTimeBase(), track.stream->TimeBase()) != 0) {
    LOG(ERROR) << "sound track " << index << " filter gives frames in another time base than its encoder takes";
    return false;
  }
  AacStream* stream = track.stream.get();
  track.resampler->frameCallback = [stream](AVFrame* frame, int) { stream->Push(frame); };
  track.resampler->errorCallback = [this](int code, int index) {
    LOG(ERROR) << "audio filter of sound track " << index << " failed,error is " << code;
    onFailure_(RecordFailure::AudioEncoder);
  };
  return true;
}

bool AudioTrack::StartStages() {
  std::vector<AacStream*> started;
  const auto stopStarted = [&started] {
    for (AacStream* stream : started) stream->StopEncoder();
  };
  std::vector<AacStream*> streams{mix_.get()};
  for (SourceTrack& track : sourceTracks_) streams.push_back(track.stream.get());
  for (AacStream* stream : streams) {
    if (!stream->StartEncoder()) {
      stopStarted();
      return false;
    }
    started.push_back(stream);
  }
  const int ret = mixer_ ? mixer_->Start() : resampler_->Start();
  bool filtersStarted = ret == 0;
  for (SourceTrack& track : sourceTracks_) {
    if (filtersStarted && track.resampler->Start() != 0) filtersStarted = false;
  }
  if (!filtersStarted) {
    LOG(ERROR) << "audio filter start failed";
    StopFilter();
    stopStarted();
    return false;
  }
  return true;
}

bool AudioTrack::StartSources() {
  bool started = true;
  for (AudioCapturer* source : sources_) {
    if (source->Start()) continue;
    LOG(ERROR) << "audio source " << source->index << " start failed";
    started = false;
  }
  return started;
}

void AudioTrack::StopSources() {
  for (AudioCapturer* source : sources_) {
    if (!source->Stop()) LOG(ERROR) << "audio source " << source->index << " stop failed";
  }
}

void AudioTrack::StopFilter() {
  int ret = 0;
  if (mixer_) ret = mixer_->Stop();
  if (resampler_) ret = resampler_->Stop();
  for (SourceTrack& track : sourceTracks_) {
    if (track.resampler && track.resampler->Stop() != 0) ret = -1;
  }
  if (ret != 0) {
    LOG(ERROR) << "audio filter stop failed,error is " << ret;
    onFailure_(RecordFailure::AudioEncoder);
  }
}

void AudioTrack::StopEncoder() {
  mix_->StopEncoder();
  for (SourceTrack& track : sourceTracks_) track.stream->StopEncoder();
}

void AudioTrack::AddStats(MuxerStats* stats) const {
  mix_->AddStats(stats);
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
    if (!Feed(piece, index)) {
      Fail();
      return;
    }
  }
}

bool AudioTrack::Feed(AVFrame* frame, int index) {
  if (!mixer_) return resampler_->PushFrame(frame) == 0;
  std::lock_guard<std::mutex> lock(alignMutex_);
  if (index == 1) {
    if (origin_ != INT64_MIN) return FeedMicrophoneLocked(frame);
    if (held_.size() >= kMaxHeldFrames) return true;  // the mix takes none of it either
    AvFramePtr held(av_frame_clone(frame));
    if (!held) return false;
    held_.push_back(std::move(held));
    return true;
  }
  if (origin_ == INT64_MIN) {
    origin_ = frame->pts;
    std::vector<AvFramePtr> held = std::move(held_);
    held_.clear();
    for (AvFramePtr& early : held) {
      if (!FeedMicrophoneLocked(early.get())) return false;
    }
  }
  return Deliver(frame, 0);
}

bool AudioTrack::FeedMicrophoneLocked(AVFrame* frame) {
  if (!microphoneBegun_) {
    const int64_t end = frame->pts + av_rescale(frame->nb_samples, 1000000, std::max(frame->sample_rate, 1));
    if (end <= origin_) return true;  // before the system sound's first sample
    microphoneBegun_ = true;
    AVFrame* silence = lead_.Lead(frame, origin_);
    if (silence != nullptr) {
      LOG(INFO) << "the microphone begins " << (frame->pts - origin_) / 1000
                << " ms after the system sound: silence before it";
      silenceSamples_ += silence->nb_samples;
      if (!Deliver(silence, 1)) return false;
    } else if (frame->pts < origin_) {
      LOG(INFO) << "the microphone began " << (origin_ - frame->pts) / 1000
                << " ms before the system sound: taken from the system sound's start";
      // The sample at the system sound's first one begins the microphone.
      AvFramePtr tail = TailOf(frame, static_cast<int>(av_rescale(origin_ - frame->pts, frame->sample_rate, 1000000)));
      if (!tail) return true;
      tail->pts = tail->pkt_dts = origin_;  // less than a sample later: the tracks begin on one sample
      return Deliver(tail.get(), 1);
    }
  }
  return Deliver(frame, 1);
}

bool AudioTrack::Deliver(AVFrame* frame, int index) {
  if (sourceTracks_.empty()) return mixer_->PushFrame(frame, index) == 0;
  // One reference for both graphs: a frame of the device's buffer is copied
  // once here, and each graph takes a reference of its own.
  AvFramePtr& shared = shared_[index];
  if (!shared) shared.reset(av_frame_alloc());
  if (!shared || av_frame_ref(shared.get(), frame) != 0) return false;
  const bool fed = mixer_->PushFrame(shared.get(), index) == 0 &&
                   sourceTracks_[index].resampler->PushFrame(shared.get()) == 0;
  av_frame_unref(shared.get());
  return fed;
}

void AudioTrack::Fail() {
  failed_ = true;  // no more sound until the owner stops the recording
  onFailure_(RecordFailure::AudioEncoder);
}

void AudioTrack::Finish(int64_t videoEnd) {
  if (!output_->Writing()) return;
  int64_t end = AV_NOPTS_VALUE;
  if (videoEnd != INT64_MIN) {
    end = av_rescale_q(videoEnd + clock_->StartTime(), RecordingClock::kTimeBase, mix_->TimeBase());
  }
  mix_->Finish(end);
  if (sourceTracks_.empty()) return;
  for (SourceTrack& track : sourceTracks_) track.stream->Finish(end);
  // On one grid of AAC frames from one start, the tracks may still differ
  // by a frame at the end (one had a few samples more): the shorter ones
  // get silence up to the longest.
  int64_t longest = mix_->EndPts();
  for (SourceTrack& track : sourceTracks_) longest = std::max(longest, track.stream->EndPts());
  if (longest == AV_NOPTS_VALUE) return;
  mix_->Finish(longest);
  for (SourceTrack& track : sourceTracks_) track.stream->Finish(longest);
}
