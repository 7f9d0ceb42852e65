#include "engine/ffmpegmuxer.h"

#include <glog/logging.h>

#include <chrono>
#include <thread>

#include "capture/audiocapturer.h"
#include "capture/captureclock.h"
#include "capture/framedamage.h"
#include "capture/windowcapturerinterface.h"
#include "core/averror.h"
#include "core/avptr.h"
#include "engine/audio/aacencoder.h"
#include "engine/audiomixer.h"
#include "engine/filteraresample.h"
#include "engine/framegrid.h"
#include "engine/keptpicture.h"
#include "engine/mp4durations.h"
#include "engine/mp4repair.h"
#include "engine/swshelper.h"
#include "engine/unchangedframes.h"
#include "engine/video/videoencoderinterface.h"
#include "engine/watermarkmaker.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/time.h>
}

namespace {

constexpr AVRational kMicroseconds{1, 1000000};

// The file is written as fragments of at most half a second each, behind an
// index that needs nothing at the end: whatever stops the program (a crash,
// a kill, a power cut, a full disk) leaves a file that plays up to its last
// complete fragment. Fragments start at key frames where one comes in time.
// The index is written with the first fragment, when the tracks' start
// times are known (the AAC priming is cut by an edit list), and each packet
// is flushed to the file as soon as the muxer gives it up.
constexpr char kFragmentFlags[] = "frag_keyframe+empty_moov+delay_moov+default_base_moof";
constexpr char kFragmentMicroseconds[] = "500000";

bool IsMp4Family(const AVOutputFormat* format) {
  const std::string name = format->name;
  return name.find("mp4") != std::string::npos || name.find("mov") != std::string::npos;
}

// The video stream's time base: 1/90000 for a whole rate; for a fractional
// one a multiple of its numerator of at least 10000 (the MP4 writer keeps
// such a time base), so that every frame lasts a whole number of ticks:
// 1001 of 1/30000 s at 30000/1001.
AVRational VideoTimeBase(AVRational frameRate) {
  if (frameRate.den == 1) return AVRational{1, 90000};
  int ticks = frameRate.num;
  while (ticks < 10000) ticks *= 2;
  return AVRational{1, ticks};
}

// Silence the audio may get at its end to meet the end of the video.
constexpr int kMaxEndPaddingFrames = 50;

}  // namespace

struct FfmpegMuxer::VideoTrack {
  AVStream* stream = nullptr;
  WindowCapturerInterface* screen = nullptr;
  std::unique_ptr<VideoEncoderInterface> encoder;
  std::unique_ptr<SwsHelper> sws;
  std::unique_ptr<WatermarkMaker> watermark;
  std::unique_ptr<KeptPicture> kept;  // the converted screen, in the encoder's queue
  std::unique_ptr<UnchangedFrames> unchanged;
  AVRational frameDuration{1, 25};
  std::unique_ptr<FrameGrid> grid;
  bool constantRate = true;  // every slot of the grid gets a picture
  int64_t length = 0;         // MuxerParams::length
  int64_t filledSlot = -1;    // the last slot number with a picture queued
  std::atomic<uint64_t> repeated{0};
  PacketClock clock;
};

struct FfmpegMuxer::AudioTrack {
  AVStream* stream = nullptr;
  std::unique_ptr<AacEncoder> encoder;
  std::vector<AudioCapturer*> sources;
  std::unique_ptr<filter_aresample> resampler;
  std::unique_ptr<AudioMixer> mixer;
  AacFramePacker packer;
  AudioGapFiller gapFillers[2];
  AVRational filterTimeBase{1, 44100};
  PacketClock clock;
};

FfmpegMuxer::FfmpegMuxer() = default;

FfmpegMuxer::~FfmpegMuxer() {
  Stop();
  ReleaseStreams();
}

int FfmpegMuxer::Init(const std::string& outputPath, WindowCapturerInterface* screen,
                      AudioCapturer** sources, int sourceCount, const MuxerParams& params) {
  LOG(INFO) << "ffmpeg starts initing";
  outputPath_ = outputPath;
  if (OpenOutput(screen, sources, sourceCount, params)) {
    if (video_) video_->frameDuration = av_inv_q(video_->stream->avg_frame_rate);
    initialized_ = true;
    LOG(INFO) << "ffmpeg inits successfully";
    return 0;
  }
  ReleaseStreams();
  LOG(INFO) << "ffmpeg inits failed";
  return 0;
}

bool FfmpegMuxer::OpenOutput(WindowCapturerInterface* screen, AudioCapturer** sources, int sourceCount,
                             const MuxerParams& params) {
  int ret = avformat_alloc_output_context2(&output_, nullptr, nullptr, outputPath_.c_str());
  if (ret < 0 || output_ == nullptr) {
    LOG(ERROR) << "avformat_alloc_output_context2 failed" << ",error is " << AvErrorText(ret);
    LOG(ERROR) << "alloc failed";
    ReportFailure(RecordFailure::OutputFile);
    return false;
  }
  format_ = output_->oformat;
  if (format_->video_codec != AV_CODEC_ID_NONE && AddVideoStream(params, screen) != 0) {
    LOG(ERROR) << "add video stream failed";
    ReportFailure(RecordFailure::VideoEncoder);  // unless a closer reason came first
    return false;
  }
  if (format_->audio_codec != AV_CODEC_ID_NONE && sourceCount > 0 &&
      AddAudioStream(params, sources, sourceCount) != 0) {
    LOG(ERROR) << "add audio stream failed";
    ReportFailure(RecordFailure::AudioEncoder);
    return false;
  }
  if (!(format_->flags & AVFMT_NOFILE)) {
    // Held until the file is finished: whoever finishes interrupted
    // recordings leaves this one alone. A file to be replaced is locked
    // before it is emptied, so that a file another recording writes stays
    // as it is. One that finishes interrupted recordings holds a file only
    // for a moment.
    const auto lockOutput = [this]() {
      FileLock::Result locked = fileLock_.TryLock(outputPath_);
      for (int tries = 0; locked == FileLock::Result::HeldElsewhere && tries < 20; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        locked = fileLock_.TryLock(outputPath_);
      }
      if (locked != FileLock::Result::HeldElsewhere) return true;
      LOG(ERROR) << "another recording is writing " << outputPath_;
      LOG(ERROR) << "open output failed";
      ReportFailure(RecordFailure::OutputFile);
      return false;
    };
    if (params.overwrite && !lockOutput()) return false;
    std::string reason;
    const OutputFile::Result opened = file_.Open(outputPath_, params.overwrite, &reason);
    if (opened != OutputFile::Result::Opened) {
      fileLock_.Unlock();
      LOG(ERROR) << "cannot create " << outputPath_ << ": " << reason;
      LOG(ERROR) << "open output failed";
      ReportFailure(opened == OutputFile::Result::Exists ? RecordFailure::OutputExists : RecordFailure::OutputFile);
      return false;
    }
    output_->pb = file_.Io();
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (!fileLock_.Held() && !lockOutput()) return false;
  }
  AVDictionary* options = nullptr;
  if (IsMp4Family(format_)) {
    av_dict_set(&options, "movflags", kFragmentFlags, 0);
    av_dict_set(&options, "frag_duration", kFragmentMicroseconds, 0);
    output_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    // What marks the file as a recording of ours (mp4repair.h).
    av_dict_set(&output_->metadata, "encoding_tool", kRecordingTool, 0);
  }
  ret = avformat_write_header(output_, &options);
  av_dict_free(&options);
  if (ret < 0) {
    LOG(ERROR) << "avformat_write_header failed" << ",error is " << AvErrorText(ret);
    LOG(ERROR) << "open output failed";
    ReportFailure(RecordFailure::OutputFile);
    return false;
  }
  return true;
}

int FfmpegMuxer::AddVideoStream(const MuxerParams& params, WindowCapturerInterface* screen) {
  video_ = std::make_unique<VideoTrack>();
  video_->screen = screen;
  if (screen == nullptr || !screen->initialized) {
    LOG(ERROR) << "screen capturer is not ready";
    ReportFailure(RecordFailure::ScreenCapture);
    return -1;
  }
  screen->SetCallbacks([this](AVFrame* frame) { OnVideoFrame(frame); },
                       [this](int code) {
                         LOG(ERROR) << "screen capture failed,error is " << code;
                         ReportFailure(CaptureErrorFailure(code));
                       });

  AVRational frameRate = params.frameRate;
  if (frameRate.num <= 0 || frameRate.den <= 0) frameRate = AVRational{1, 1};
  av_reduce(&frameRate.num, &frameRate.den, frameRate.num, frameRate.den, INT_MAX);
  const AVRational timeBase = VideoTimeBase(frameRate);
  video_->grid = std::make_unique<FrameGrid>(frameRate, timeBase);
  video_->constantRate = !params.variableFrameRate;
  video_->length = std::max<int64_t>(params.length, 0);
  video_->unchanged = std::make_unique<UnchangedFrames>(video_->constantRate ? 0 : params.repeatUnchangedEvery);
  video_->grid->StartAt(0);  // frames are placed relative to the start
  if (video_->constantRate) video_->grid->KeepAnchorsAdjacent();
  LOG(INFO) << "video frame rate: " << (video_->constantRate ? "constant" : "variable");
  video_->encoder = CreateVideoEncoder();
  if (!video_->encoder) {
    LOG(ERROR) << "create video encoder failed";
    return -1;
  }
  int ret = video_->encoder->Init(params.outputWidth, params.outputHeight, frameRate, params.quality, 2);
  if (ret != 0) {
    LOG(ERROR) << "video encoder inits failed";
    return ret;
  }
  video_->encoder->packetCallback = [this](AVPacket* packet) { OnVideoPacket(packet); };
  video_->encoder->errorCallback = [this](int) { ReportFailure(RecordFailure::VideoEncoder); };

  const int captureWidth = RectWidth(screen->captureRect);
  const int captureHeight = RectHeight(screen->captureRect);
  video_->sws = std::make_unique<SwsHelper>();
  ret = video_->sws->Init(screen->pixelFormat, captureWidth, captureHeight, video_->encoder->PixelFormat(),
                          params.outputWidth, params.outputHeight);
  if (ret != 0) {
    LOG(ERROR) << "sws inits failed,error is " << ret;
    return ret;
  }
  video_->kept = std::make_unique<KeptPicture>(params.outputWidth, params.outputHeight, video_->sws->BufferSize());
  if (!params.watermark.text.empty()) {
    // Laid out on the frame it is drawn on: the encoder's picture.
    video_->watermark = std::make_unique<WatermarkMaker>();
    if (!video_->watermark->Prepare(params.watermark, params.outputWidth, params.outputHeight,
                                    video_->encoder->PixelFormat())) {
      video_->watermark.reset();  // the recording goes on without it
    }
  }

  if (avcodec_find_encoder(AV_CODEC_ID_H264) == nullptr) {
    LOG(ERROR) << "find h264 encoder id failed";
    return -1;
  }
  AVStream* stream = avformat_new_stream(output_, nullptr);
  if (stream == nullptr) {
    LOG(ERROR) << "create new stream failed";
    return -1;
  }
  video_->stream = stream;
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->format = AV_PIX_FMT_YUV420P;
  par->width = params.outputWidth;
  par->height = params.outputHeight;
  par->video_delay = 0;
  stream->time_base = timeBase;
  stream->avg_frame_rate = frameRate;
  stream->r_frame_rate = frameRate;
  if (format_->flags & AVFMT_GLOBALHEADER) {
    const int size = video_->encoder->ExtradataSize();
    if (size > 0) {
      par->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
      if (par->extradata == nullptr) return -1;
      memcpy(par->extradata, video_->encoder->Extradata(), size);
      par->extradata_size = size;
    }
  }
  return 0;
}

int FfmpegMuxer::AddAudioStream(const MuxerParams& params, AudioCapturer** sources, int count) {
  audio_ = std::make_unique<AudioTrack>();
  audio_->sources.assign(sources, sources + std::min(count, 2));
  audio_->encoder = std::make_unique<AacEncoder>();
  int ret = audio_->encoder->Init(params.channels, params.sampleRate, params.sampleFormat, params.audioBitRate);
  if (ret != 0) {
    LOG(ERROR) << "audio encoder inits failed";
    return ret;
  }
  audio_->encoder->packetCallback = [this](AVPacket* packet) { OnAudioPacket(packet); };
  audio_->encoder->errorCallback = [this](int) { ReportFailure(RecordFailure::AudioEncoder); };

  for (size_t i = 0; i < audio_->sources.size(); ++i) {
    // A sound source that loses its device goes on with silence.
    audio_->sources[i]->SetCallbacks([this](AVFrame* frame, int index) { OnAudioFrame(frame, index); },
                                     [](int code, int index) {
                                       LOG(ERROR) << "audio source " << index << " reports error " << code;
                                     },
                                     static_cast<int>(i));
  }

  const AudioFormat target =
      MakeAudioFormat(kMicroseconds, params.sampleRate, params.sampleFormat, params.channels);
  auto sourceFormat = [](AudioCapturer* source) {
    AudioFormat format =
        MakeAudioFormat(source->GetTimeBase(), source->sampleRate, source->sampleFormat, source->channels);
    format.channelLayout = SourceChannelMask(static_cast<uint64_t>(source->channelLayout), source->channels);
    return format;
  };

  // The graph's sink hands out whole AAC frames, which go on to the
  // encoder by reference.
  const int frameSize = audio_->encoder->FrameSize();
  const auto onFiltered = [this](AVFrame* frame, int) { OnFilteredAudio(frame); };
  const auto onFilterError = [this](int, int) { ReportFailure(RecordFailure::AudioEncoder); };
  if (audio_->sources.size() == 1) {
    audio_->resampler = std::make_unique<filter_aresample>();
    ret = audio_->resampler->Init(sourceFormat(audio_->sources[0]), target, 0, frameSize);
    if (ret != 0) {
      LOG(ERROR) << "aresample inits failed";
      return ret;
    }
    audio_->resampler->frameCallback = onFiltered;
    audio_->resampler->errorCallback = onFilterError;
    audio_->filterTimeBase = audio_->resampler->OutputTimeBase();
  } else {
    audio_->mixer = std::make_unique<AudioMixer>();
    ret = audio_->mixer->Init(sourceFormat(audio_->sources[0]), sourceFormat(audio_->sources[1]), target,
                              frameSize);
    if (ret != 0) {
      LOG(ERROR) << "amix inits failed";
      return ret;
    }
    audio_->mixer->frameCallback = onFiltered;
    audio_->mixer->errorCallback = onFilterError;
    audio_->filterTimeBase = audio_->mixer->OutputTimeBase();
  }
  if (!audio_->packer.Init(params.channels, frameSize, params.sampleFormat, params.sampleRate)) {
    LOG(ERROR) << "aac frame packer inits failed";
    return -1;
  }

  if (avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr) {
    LOG(ERROR) << "find aac failed";
    return -1;
  }
  AVStream* stream = avformat_new_stream(output_, nullptr);
  if (stream == nullptr) {
    LOG(ERROR) << "new aac stream failed";
    return -1;
  }
  audio_->stream = stream;
  // MP4 keeps a track's name in its handler name; "title" serves containers
  // that have a title of their own.
  av_dict_set(&stream->metadata, "title", "Track1", 0);
  av_dict_set(&stream->metadata, "handler_name", "Track1", 0);
  stream->time_base = AVRational{1, params.sampleRate};
  // Rate, layout, format, bit rate, frame size, priming and the global
  // header (AudioSpecificConfig) of the open encoder.
  return avcodec_parameters_from_context(stream->codecpar, audio_->encoder->Context()) < 0 ? -1 : 0;
}

int FfmpegMuxer::Start() {
  std::unique_lock<std::mutex> lock(writeMutex_);
  if (running_) {
    LOG(ERROR) << "ffmpegmuxer is running";
    return 0;
  }
  if (!initialized_) {
    LOG(ERROR) << "ffmpegmuxer doesn't inits";
    return -1;
  }
  startTime_ = CaptureClockNow();
  writing_ = true;
  if (audio_ && !StartAudioStages()) {
    writing_ = false;
    RecordFailure expected = RecordFailure::None;
    failure_.compare_exchange_strong(expected, RecordFailure::AudioEncoder);
    return -1;
  }
  // Ready before the sources start: their first frames, which may come
  // before this function returns, belong to the recording.
  running_ = true;
  if (video_) video_->encoder->Start();
  bool sourceFailed = false;
  if (audio_) {
    for (AudioCapturer* source : audio_->sources) {
      if (source->Start() == 0) continue;
      LOG(ERROR) << "audio source " << source->index << " start failed";
      sourceFailed = true;
    }
  }
  if (video_ && video_->screen) video_->screen->Start();
  if (!(format_->flags & AVFMT_NOFILE)) {
    watch_.Start(outputPath_, [this](RecordFailure lost) { ReportLostOutput(lost); });
  }
  lock.unlock();  // the owner hears of a failure without the write lock held
  if (sourceFailed) ReportFailure(RecordFailure::AudioEncoder);
  return 0;
}

// The encoder, then the filter that feeds it; on a failure what started is
// stopped again.
bool FfmpegMuxer::StartAudioStages() {
  if (audio_->encoder->Start() != 0) {
    LOG(ERROR) << "audio encoder start failed";
    return false;
  }
  const int ret = audio_->mixer ? audio_->mixer->Start() : audio_->resampler->Start();
  if (ret != 0) {
    LOG(ERROR) << "audio filter start failed";
    audio_->encoder->Stop();
    return false;
  }
  return true;
}

int FfmpegMuxer::Stop() {
  const int64_t stoppedAt = CaptureClockNow();
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (!running_) return 0;
    running_ = false;  // frame callbacks refuse new frames from here on
  }
  if (audio_) {
    for (AudioCapturer* source : audio_->sources) source->Stop();
  }
  if (video_ && video_->screen) video_->screen->Stop();
  watch_.Stop();
  // Lost in the last moments, before the watch looked again.
  if (!(format_->flags & AVFMT_NOFILE) && failure_ == RecordFailure::None) {
    const RecordFailure lost = OutputWatch::Check(outputPath_);
    if (lost != RecordFailure::None) ReportLostOutput(lost);
  }
  CloseVideo(stoppedAt);
  // The filter hands on what it still holds; the last AAC frame is then
  // completed, before the encoders drain.
  if (audio_ && audio_->mixer) audio_->mixer->Stop();
  if (audio_ && audio_->resampler) audio_->resampler->Stop();
  if (audio_) FinishAudio();
  if (video_) video_->encoder->Stop();  // drains its queue and flushes into the file
  if (audio_) audio_->encoder->Stop();

  std::lock_guard<std::mutex> lock(writeMutex_);
  writing_ = false;
  const int ret = av_write_trailer(output_);
  if (ret < 0) {
    LOG(ERROR) << "av write trailer failed" << ",error is " << AvErrorText(ret);
    RecordFailure expected = RecordFailure::None;
    failure_.compare_exchange_strong(expected, RecordFailure::WriteFailed);
  }
  if (failure_ == RecordFailure::FolderRemoved || failure_ == RecordFailure::FileRemoved) {
    CloseFile();  // nothing is left at the path to finish
    return 0;
  }
  if (failure_ == RecordFailure::WriteFailed) {
    // The last fragment may have reached the file only in part: the file
    // is finished from what it holds, as an interrupted one would be.
    if (IsMp4Family(format_) && !(format_->flags & AVFMT_NOFILE)) {
      CloseFile();
      FinishRecordingFile(outputPath_);
    }
    fileLock_.Unlock();
    return 0;
  }
  if (IsMp4Family(format_) && !(format_->flags & AVFMT_NOFILE)) {
    avio_flush(output_->pb);
    WriteMp4Durations(outputPath_, TrackSeconds());
  }
  fileLock_.Unlock();
  return 0;
}

int FfmpegMuxer::Pause() {
  // A second pause must keep the first one's start, or the time between
  // the two would stay in the file as a frozen stretch.
  if (paused_) return 0;
  pauseStart_ = CaptureClockNow();  // before the flag: frame callbacks read both
  offsetActive_ = false;
  paused_ = true;
  LOG(INFO) << "pause recording";
  return 0;
}

int FfmpegMuxer::Resume() {
  // A resume without a pause must not shift the timeline.
  if (paused_) {
    const int64_t now = CaptureClockNow();
    accumulatedPause_ += now - pauseStart_;
    resumedAt_ = now;
    offsetActive_ = true;
    if (video_ && video_->grid) video_->grid->Reanchor();
  }
  paused_ = false;
  LOG(INFO) << "Resume recording";
  return 0;
}

MuxerStats FfmpegMuxer::Stats() const {
  MuxerStats stats;
  if (video_ && video_->encoder) {
    stats.videoFramesEncoded = video_->encoder->EncodedFrames();
    stats.videoFramesDropped = video_->encoder->DroppedFrames();
    stats.videoFramesMerged = gridDrops_;
    if (video_->unchanged) stats.videoFramesUnchanged = video_->unchanged->Skipped();
    stats.videoFramesRepeated = video_->repeated;
  }
  if (audio_ && audio_->encoder) {
    stats.audioFramesEncoded = audio_->encoder->EncodedFrames();
    stats.audioSamplesEncoded = stats.audioFramesEncoded * audio_->encoder->FrameSize();
    stats.audioFramesDropped = audio_->encoder->DroppedFrames();
  }
  stats.videoPacketsWritten = videoPackets_;
  stats.audioPacketsWritten = audioPackets_;
  stats.silenceSamplesInserted = silenceSamples_;
  return stats;
}

void FfmpegMuxer::ReleaseStreams() {
  video_.reset();  // encoder (its worker first), scaler, watermark
  audio_.reset();  // encoder, mixer or resampler
  if (output_ != nullptr) {
    CloseFile();
    avformat_free_context(output_);
    output_ = nullptr;
  }
  fileLock_.Unlock();
  initialized_ = false;
}

void FfmpegMuxer::ReportLostOutput(RecordFailure lost) {
  LOG(ERROR) << outputPath_ << ": " << RecordFailureText(lost);
  ReportFailure(lost);
}

void FfmpegMuxer::CloseFile() {
  if (output_ != nullptr) output_->pb = nullptr;
  file_.Close();
}

// --- Frames and packets (capture threads and workers) ---

void FfmpegMuxer::OnVideoFrame(AVFrame* frame) {
  if (!running_ || !video_ || !video_->encoder || !video_->sws || !video_->grid || !video_->unchanged ||
      !video_->kept) {
    return;
  }
  // A frame belongs to the pause by the time it was taken, not by when it
  // is handed over: a capture thread that runs behind still delivers
  // pictures of before the pause during it, and of the pause after it.
  if (paused_ ? frame->pts >= pauseStart_ : frame->pts < resumedAt_) {
    video_->unchanged->Missed();
    return;
  }
  if (frame->pts < startTime_) {
    video_->unchanged->Missed();
    return;  // taken before the recording began
  }
  // The pause correction of the moment the frame was captured, then the
  // frame's slot on the stream's grid.
  int64_t gridPts = 0;
  // The grid counts from the start, so its slots are whole ticks of the
  // stream.
  const int64_t start = startTime_;
  if (!video_->grid->Place(frame->pts - accumulatedPause_ - start, &gridPts)) {
    ++gridDrops_;
    video_->unchanged->Missed();
    return;
  }
  if (video_->length > 0 && gridPts >= video_->length) return;  // after the recording's end
  frame->pts = frame->pkt_dts = gridPts + start;
  const int64_t slot = video_->grid->LastSlot();
  // Slots the capture brought no frame for (it fell behind), or whose
  // picture found no room in the queue, show the picture before.
  if (video_->constantRate) RepeatKeptUntil(slot);
  const FrameDamage* damage = DamageOf(frame);
  const UnchangedFrames::Action action = video_->unchanged->Decide(damage, gridPts);
  if (action == UnchangedFrames::Action::Skip) return;
  if (video_->watermark) {
    if (!EncodeWatermarked(frame)) return;
  } else if (!QueueConverted(frame, action == UnchangedFrames::Action::ConvertChanges ? damage : nullptr)) {
    // No room in the queue: dropped and counted. The kept picture missed
    // this frame's changes.
    video_->unchanged->Missed();
    return;
  }
  video_->filledSlot = slot;
  video_->unchanged->Encoded(gridPts);
}

// The kept picture once more in each slot of the current anchor from the
// one after the last filled slot up to (not including) slot `until`, as
// long as the queue has room. Slots before the anchor (a picture dropped
// just before a pause) are not gone back to.
void FfmpegMuxer::RepeatKeptUntil(int64_t until) {
  KeptPicture& kept = *video_->kept;
  if (kept.Empty()) return;
  const int64_t from = std::max(video_->filledSlot + 1, video_->grid->AnchorSlot());
  if (from >= until) return;  // the usual case: no slot was missed
  AvFramePtr timing(av_frame_alloc());
  if (!timing) return;
  for (int64_t slot = from; slot < until; ++slot) {
    if (video_->length > 0 && video_->grid->TimeOfSlot(slot) >= video_->length) return;  // after the end
    uint8_t* place = video_->encoder->ReserveFrame(kept.PictureSize());
    if (place == nullptr || !kept.Update(place)) return;  // no room: dropped and counted
    kept.Changed(place, {});
    timing->pts = timing->pkt_dts = video_->grid->TimeOfSlot(slot) + startTime_;
    const FrameChange nothing{true, {}};
    video_->encoder->CommitFrame(timing.get(), &nothing);
    video_->filledSlot = slot;
    ++video_->repeated;
  }
}

// Converts the frame into the room the encoder's queue hands out and queues
// it: only the rectangles of `changes` when given (the room first gets what
// it lacks of the picture before), otherwise whole. The converted picture
// stays there as the kept one (also from a source that does not say what
// changed): the next frame's changes go onto it, and it closes the video at
// the stop. False when the queue had no room.
bool FfmpegMuxer::QueueConverted(const AVFrame* frame, const FrameDamage* changes) {
  KeptPicture& kept = *video_->kept;
  uint8_t* place = video_->encoder->ReserveFrame(kept.PictureSize());
  if (place == nullptr) return false;
  FrameChange change;
  if (changes != nullptr && video_->sws->CanConvertRects() && kept.Update(place) &&
      video_->sws->ConvertRectsInto(frame, changes->rects, place)) {
    kept.Changed(place, changes->rects);
    change.known = true;
    change.rects = changes->rects;
  } else {
    video_->sws->ScaleInto(frame, place);
    kept.Replaced(place);
  }
  video_->encoder->CommitFrame(frame, &change);
  return true;
}

bool FfmpegMuxer::EncodeWatermarked(const AVFrame* frame) {
  AVFrame* scaled = nullptr;
  if (video_->sws->ScaleToFrame(frame, &scaled) != 0) return false;
  AVFrame* filtered = nullptr;
  if (video_->watermark->Apply(scaled, &filtered)) {
    const bool queued = PushVideo(filtered, frame);
    av_frame_free(&filtered);
    return queued;
  }
  return PushVideo(scaled, frame);  // better a frame without the mark than none
}

// After the screen has stopped: the last picture lasts until the stop.
// When no picture of the stop's slot was encoded (the last frames were
// left out because nothing changed, or the capture fell behind), the kept
// picture is encoded once more in that slot; at a constant rate in every
// slot up to it.
void FfmpegMuxer::CloseVideo(int64_t stoppedAt) {
  if (!writing_ || !video_ || !video_->unchanged || !video_->grid) return;
  videoEnd_ = video_->grid->End();
  // Where the stop falls on the recording's timeline (pauses taken out).
  int64_t until = (paused_ ? pauseStart_.load() : stoppedAt) - accumulatedPause_ - startTime_;
  if (video_->length > 0) until = std::min(until, video_->length - 1);
  int64_t slot = 0;
  int64_t end = 0;
  int64_t index = 0;
  if (!video_->grid->SlotAt(until, &slot, &end, &index) || !video_->unchanged->ClosingSlot(slot)) return;
  if (video_->constantRate) {
    RepeatKeptUntil(index + 1);
    // The end of the last slot with a picture (a frame placed after the
    // recording's length is not in the file).
    if (video_->filledSlot >= video_->grid->AnchorSlot()) videoEnd_ = video_->grid->TimeOfSlot(video_->filledSlot + 1);
    return;
  }
  AvFramePtr timing(av_frame_alloc());
  if (!timing) return;
  timing->pts = timing->pkt_dts = slot + startTime_;
  KeptPicture& kept = *video_->kept;
  if (kept.Empty()) return;
  uint8_t* place = video_->encoder->ReserveFrame(kept.PictureSize());
  if (place == nullptr || !kept.Update(place)) return;
  kept.Changed(place, {});
  const FrameChange nothing{true, {}};
  video_->encoder->CommitFrame(timing.get(), &nothing);
  videoEnd_ = end;
}

// A watermarked picture into the encoder's queue, where it is the kept
// one from then on.
bool FfmpegMuxer::PushVideo(const AVFrame* picture, const AVFrame* timing) {
  const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
  const int size = av_image_get_buffer_size(format, picture->width, picture->height, 1);
  KeptPicture& kept = *video_->kept;
  if (size != kept.PictureSize()) return false;
  uint8_t* place = video_->encoder->ReserveFrame(size);
  if (place == nullptr) return false;  // no room: dropped and counted
  av_image_copy_to_buffer(place, size, picture->data, picture->linesize, format, picture->width, picture->height, 1);
  kept.Replaced(place);
  video_->encoder->CommitFrame(timing);
  return true;
}

void FfmpegMuxer::OnVideoPacket(AVPacket* packet) {
  if (!writing_ || !video_) return;
  if (packet->data == nullptr || packet->size <= 0) return;
  packet->stream_index = video_->stream->index;
  packet->duration = av_rescale_q(1, video_->frameDuration, video_->screen->timeBase);
  WritePacket(packet, video_->stream, video_->screen->timeBase, &video_->clock, &videoPackets_);
}

void FfmpegMuxer::OnAudioFrame(AVFrame* frame, int index) {
  if (!running_ || paused_ || !audio_ || index < 0 || index > 1 || soundFailed_) return;
  frame->pts -= accumulatedPause_;
  frame->pkt_dts = frame->pts;
  if (frame->pts < startTime_) return;  // captured before the recording began
  if (video_ && video_->length > 0 && frame->pts - startTime_ >= video_->length) return;  // after its end
  AVFrame* silence = audio_->gapFillers[index].Check(frame);
  for (AVFrame* piece : {silence, frame}) {
    if (piece == nullptr) continue;
    if (piece == silence) silenceSamples_ += piece->nb_samples;
    const int ret = audio_->mixer ? audio_->mixer->PushFrame(piece, index) : audio_->resampler->PushFrame(piece);
    if (ret != 0) {
      soundFailed_ = true;  // no more sound until the owner stops the recording
      ReportFailure(RecordFailure::AudioEncoder);
      return;
    }
  }
}

void FfmpegMuxer::OnFilteredAudio(AVFrame* frame) {
  if (!writing_ || !audio_ || !audio_->encoder) return;
  audio_->packer.Push(frame, [this](AVFrame* aacFrame) { QueueAudio(aacFrame); });
}

// A full queue drops the frame (counted by the encoder); a frame the
// encoder refuses otherwise means the sound path is broken.
void FfmpegMuxer::QueueAudio(AVFrame* frame) {
  if (audio_->encoder->PushFrame(frame) == 0) return;
  const uint64_t dropped = audio_->encoder->DroppedFrames();
  if (dropped > audioDropsSeen_) {
    audioDropsSeen_ = dropped;
    if (dropped == 1 || dropped % 100 == 0) LOG(ERROR) << "audio encoder queue full, frames dropped: " << dropped;
    return;
  }
  LOG(ERROR) << "audio encoder refused a frame of " << frame->nb_samples << " samples";
  ReportFailure(RecordFailure::AudioEncoder);
}

// After the filter has stopped (its worker no longer uses the packer): the
// last partial AAC frame goes out padded with silence, and silence carries
// the sound on to the end of the last video frame, so that both streams
// end within one AAC frame of each other.
void FfmpegMuxer::FinishAudio() {
  if (!writing_ || !audio_ || !audio_->encoder) return;
  int64_t end = AV_NOPTS_VALUE;
  if (videoEnd_ != INT64_MIN) end = av_rescale_q(videoEnd_ + startTime_, kMicroseconds, audio_->filterTimeBase);
  audio_->packer.Finish(end, kMaxEndPaddingFrames, [this](AVFrame* aacFrame) { QueueAudio(aacFrame); });
}

void FfmpegMuxer::OnAudioPacket(AVPacket* packet) {
  if (!writing_ || !audio_) return;
  if (packet->data == nullptr || packet->size <= 0) return;
  packet->stream_index = audio_->stream->index;
  WritePacket(packet, audio_->stream, audio_->filterTimeBase, &audio_->clock, &audioPackets_);
}

std::vector<double> FfmpegMuxer::TrackSeconds() const {
  std::vector<double> seconds;
  for (const auto* track : {video_ ? &video_->clock : nullptr, audio_ ? &audio_->clock : nullptr}) {
    if (track != nullptr) seconds.push_back(track->Seconds());
  }
  return seconds;
}

void FfmpegMuxer::ReportFailure(RecordFailure failure) {
  RecordFailure expected = RecordFailure::None;
  if (!failure_.compare_exchange_strong(expected, failure)) return;
  if (!running_) return;  // Init's failures are Start's result
  LOG(ERROR) << "recording failed: " << RecordFailureText(failure);
  if (onFailure_) onFailure_(failure);
}

void FfmpegMuxer::WritePacket(AVPacket* packet, AVStream* stream, AVRational from, PacketClock* clock,
                              std::atomic<uint64_t>* written) {
  if (WriteLocked(packet, stream, from, clock, written) != 0) ReportFailure(RecordFailure::WriteFailed);
}

int FfmpegMuxer::WriteLocked(AVPacket* packet, AVStream* stream, AVRational from, PacketClock* clock,
                             std::atomic<uint64_t>* written) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (!writing_) return 0;
  // Encoders here emit no B-frames: decode order is presentation order.
  // The start time is taken off in the packet's own time base: a detour
  // through microseconds would round each packet differently, and AAC
  // frames 1024 samples apart would come out 1023 or 1025 apart.
  const int64_t start = av_rescale_q(startTime_, kMicroseconds, from);
  packet->pts = av_rescale_q(packet->pts - start, from, stream->time_base);
  if (clock->lastDts != INT64_MIN && packet->pts <= clock->lastDts) packet->pts = clock->lastDts + 1;
  packet->dts = packet->pts;
  packet->duration = av_rescale_q(packet->duration, from, stream->time_base);
  clock->lastDts = packet->dts;
  if (clock->first == INT64_MIN) clock->first = packet->pts;
  clock->end = packet->pts + packet->duration;
  clock->timeBase = stream->time_base;
  const bool isVideo = video_ && stream == video_->stream;
  const int ret = av_interleaved_write_frame(output_, packet);
  if (ret != 0) {
    LOG(ERROR) << "av write frame failed" << ",error is " << AvErrorText(ret) << (isVideo ? "" : " (audio)");
    // What follows would fail the same way; the owner stops the recording.
    writing_ = false;
    return ret;
  }
  ++*written;
  return 0;
}
