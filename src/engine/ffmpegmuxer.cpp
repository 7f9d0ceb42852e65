#include "engine/ffmpegmuxer.h"

#include <glog/logging.h>

#include "capture/audiocapturer.h"
#include "capture/captureclock.h"
#include "engine/audiotrack.h"
#include "engine/mp4output.h"
#include "engine/videotrack.h"

FfmpegMuxer::FfmpegMuxer() = default;

FfmpegMuxer::~FfmpegMuxer() {
  Stop();
  Release();
}

int FfmpegMuxer::Init(const std::string& outputPath, WindowCapturerInterface* screen,
                      AudioCapturer** sources, int sourceCount, const MuxerParams& params) {
  LOG(INFO) << "ffmpeg starts initing";
  outputPath_ = outputPath;
  if (Open(screen, sources, sourceCount, params)) {
    initialized_ = true;
    LOG(INFO) << "ffmpeg inits successfully";
    return 0;
  }
  Release();
  LOG(INFO) << "ffmpeg inits failed";
  return 0;
}

// The tracks first, so that nothing is created when one cannot be had;
// then the file and its header.
bool FfmpegMuxer::Open(WindowCapturerInterface* screen, AudioCapturer** sources, int sourceCount,
                       const MuxerParams& params) {
  output_ = std::make_unique<Mp4Output>();
  if (!output_->Create(outputPath_)) {
    ReportFailure(RecordFailure::OutputFile);
    return false;
  }
  const auto report = [this](RecordFailure failure) { ReportFailure(failure); };
  if (output_->TakesVideo()) {
    video_ = std::make_unique<VideoTrack>(output_.get(), &clock_, &running_, report);
    if (!video_->Init(params, screen)) {
      LOG(ERROR) << "add video stream failed";
      ReportFailure(RecordFailure::VideoEncoder);  // unless a closer reason came first
      return false;
    }
  }
  if (output_->TakesAudio() && sourceCount > 0) {
    audio_ = std::make_unique<AudioTrack>(output_.get(), &clock_, &running_, report);
    if (!audio_->Init(params, sources, sourceCount, video_ ? std::max<int64_t>(params.length, 0) : 0)) {
      LOG(ERROR) << "add audio stream failed";
      ReportFailure(RecordFailure::AudioEncoder);
      return false;
    }
  }
  const RecordFailure opened = output_->OpenFile(params.overwrite);
  if (opened != RecordFailure::None) {
    ReportFailure(opened);
    return false;
  }
  if (!output_->WriteHeader()) {
    ReportFailure(RecordFailure::OutputFile);
    return false;
  }
  return true;
}

int FfmpegMuxer::Start() {
  std::unique_lock<std::mutex> lock(runMutex_);
  if (running_) {
    LOG(ERROR) << "ffmpegmuxer is running";
    return 0;
  }
  if (!initialized_) {
    LOG(ERROR) << "ffmpegmuxer doesn't inits";
    return -1;
  }
  clock_.Start(CaptureClockNow());
  output_->Open();
  // The encoders, then the filter that feeds one: ready before the sources
  // start, whose first frames, which may come before this function
  // returns, belong to the recording. On a failure what started is stopped.
  const bool videoStarted = !video_ || video_->StartEncoder();
  const bool audioStarted = videoStarted && (!audio_ || audio_->StartStages());
  if (!audioStarted) {
    if (video_ && videoStarted) video_->StopEncoder();
    output_->StopWriting();
    RecordFailure expected = RecordFailure::None;
    failure_.compare_exchange_strong(expected, videoStarted ? RecordFailure::AudioEncoder : RecordFailure::VideoEncoder);
    return -1;
  }
  running_ = true;
  const bool sourcesStarted = !audio_ || audio_->StartSources();
  const bool screenStarted = !video_ || video_->StartScreen();
  if (output_->WritesFile()) {
    watch_.Start(outputPath_, [this](RecordFailure lost) { ReportLostOutput(lost); });
  }
  lock.unlock();  // the owner hears of a failure with no lock of ours held
  if (!screenStarted) ReportFailure(RecordFailure::ScreenCapture);
  if (!sourcesStarted) ReportFailure(RecordFailure::AudioEncoder);
  return 0;
}

bool FfmpegMuxer::NothingRecorded() const { return output_ && output_->RemovedEmpty(); }

int FfmpegMuxer::Stop() {
  const int64_t stoppedAt = CaptureClockNow();
  {
    std::lock_guard<std::mutex> lock(runMutex_);
    if (!running_) return 0;
    running_ = false;  // frame callbacks refuse new frames from here on
  }
  if (audio_) audio_->StopSources();
  if (video_) video_->StopScreen();
  watch_.Stop();
  // Lost in the last moments, before the watch looked again.
  if (output_->WritesFile() && failure_ == RecordFailure::None) {
    const RecordFailure lost = OutputWatch::Check(outputPath_);
    if (lost != RecordFailure::None) ReportLostOutput(lost);
  }
  if (video_) video_->Close(stoppedAt);
  // The filter hands on what it still holds; the last AAC frame is then
  // completed, before the encoders drain.
  if (audio_) {
    audio_->StopFilter();
    audio_->Finish(video_ ? video_->End() : INT64_MIN);
  }
  if (video_) video_->StopEncoder();  // drains its queue and flushes into the file
  if (audio_) audio_->StopEncoder();
  RecordFailure expected = RecordFailure::None;
  failure_.compare_exchange_strong(expected, output_->Finish(failure_));
  return 0;
}

int FfmpegMuxer::Pause() {
  if (!clock_.Pause(CaptureClockNow())) return 0;
  paused_ = true;
  LOG(INFO) << "pause recording";
  return 0;
}

int FfmpegMuxer::Resume() {
  const bool wasPaused = clock_.Resume(CaptureClockNow(), [this]() {
    if (video_) video_->Reanchor();
  });
  if (!wasPaused) LOG(INFO) << "resume without a pause: the timeline stays";
  paused_ = false;
  LOG(INFO) << "Resume recording";
  return 0;
}

MuxerStats FfmpegMuxer::Stats() const {
  MuxerStats stats;
  if (video_) video_->AddStats(&stats);
  if (audio_) audio_->AddStats(&stats);
  return stats;
}

void FfmpegMuxer::Release() {
  video_.reset();  // encoder (its worker first), scaler, watermark
  audio_.reset();  // encoder, mixer or resampler
  output_.reset();  // closes the file and lets go of its lock
  initialized_ = false;
}

void FfmpegMuxer::ReportLostOutput(RecordFailure lost) {
  LOG(ERROR) << outputPath_ << ": " << RecordFailureText(lost);
  ReportFailure(lost);
}

void FfmpegMuxer::ReportFailure(RecordFailure failure) {
  RecordFailure expected = RecordFailure::None;
  if (!failure_.compare_exchange_strong(expected, failure)) return;
  if (!running_) return;  // Init's failures are Start's result
  LOG(ERROR) << "recording failed: " << RecordFailureText(failure);
  if (onFailure_) onFailure_(failure);
}
