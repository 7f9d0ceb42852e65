#include "engine/videotrack.h"

#include <glog/logging.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "capture/framedamage.h"
#include "capture/windowcapturerinterface.h"
#include "core/avptr.h"
#include "engine/framegrid.h"
#include "engine/keptpicture.h"
#include "engine/mp4output.h"
#include "engine/muxerstats.h"
#include "engine/recordingclock.h"
#include "engine/swshelper.h"
#include "engine/unchangedframes.h"
#include "engine/video/videoencoderinterface.h"
#include "engine/watermarkmaker.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// The video stream's time base: 1/90000 for a whole rate; for a fractional
// one a multiple of its numerator of at least 10000 (the MP4 writer keeps
// such a time base), so that every frame lasts a whole number of ticks:
// 1001 of 1/30000 s at 30000/1001.
AVRational StreamTimeBase(AVRational frameRate) {
  if (frameRate.den == 1) return AVRational{1, 90000};
  int ticks = frameRate.num;
  while (ticks < 10000) ticks *= 2;
  return AVRational{1, ticks};
}

}  // namespace

VideoTrack::VideoTrack(Mp4Output* output, const RecordingClock* clock, const std::atomic<bool>* accepting,
                       FailureFn onFailure)
    : output_(output), clock_(clock), accepting_(accepting), onFailure_(std::move(onFailure)) {}

VideoTrack::~VideoTrack() = default;  // the encoder (its worker first), converter, watermark

bool VideoTrack::Init(const MuxerParams& params, WindowCapturerInterface* screen) {
  screen_ = screen;
  if (screen == nullptr || !screen->initialized) {
    LOG(ERROR) << "screen capturer is not ready";
    onFailure_(RecordFailure::ScreenCapture);
    return false;
  }
  screen->SetCallbacks([this](AVFrame* frame, const FrameDamage* damage) { OnFrame(frame, damage); },
                       [this](int code) {
                         LOG(ERROR) << "screen capture failed,error is " << code;
                         onFailure_(CaptureErrorFailure(code));
                       });

  AVRational frameRate = params.frameRate;
  if (frameRate.num <= 0 || frameRate.den <= 0) frameRate = AVRational{1, 1};
  av_reduce(&frameRate.num, &frameRate.den, frameRate.num, frameRate.den, INT_MAX);
  frameDuration_ = av_inv_q(frameRate);
  const AVRational streamTimeBase = StreamTimeBase(frameRate);
  grid_ = std::make_unique<FrameGrid>(frameRate, streamTimeBase);
  constantRate_ = !params.variableFrameRate;
  length_ = std::max<int64_t>(params.length, 0);
  unchanged_ = std::make_unique<UnchangedFrames>(constantRate_ ? 0 : params.repeatUnchangedEvery);
  grid_->StartAt(0);  // frames are placed relative to the start
  if (constantRate_) grid_->KeepAnchorsAdjacent();
  LOG(INFO) << "video frame rate: " << (constantRate_ ? "constant" : "variable");
  encoder_ = CreateVideoEncoder();
  if (!encoder_) {
    LOG(ERROR) << "create video encoder failed";
    return false;
  }
  if (encoder_->Init(params.outputWidth, params.outputHeight, frameRate, params.quality, 2) != 0) {
    ForgetVideoEncoderProbe();  // the next start asks the hardware again
    LOG(ERROR) << "video encoder inits failed";
    return false;
  }
  // The encoder takes the screen's timestamps as they are.
  timeBase_ = screen->timeBase;
  encoder_->packetCallback = [this](AVPacket* packet) { OnPacket(packet); };
  encoder_->errorCallback = [this](int code) {
    LOG(ERROR) << "video encoder failed,error is " << code;
    onFailure_(RecordFailure::VideoEncoder);
  };

  const int captureWidth = RectWidth(screen->captureRect);
  const int captureHeight = RectHeight(screen->captureRect);
  sws_ = std::make_unique<SwsHelper>();
  const int ret = sws_->Init(screen->pixelFormat, captureWidth, captureHeight, encoder_->PixelFormat(),
                             params.outputWidth, params.outputHeight);
  if (ret != 0) {
    LOG(ERROR) << "sws inits failed,error is " << ret;
    return false;
  }
  kept_ = std::make_unique<KeptPicture>(params.outputWidth, params.outputHeight, sws_->BufferSize());
  if (!params.watermark.text.empty()) {
    // Laid out on the frame it is drawn on: the encoder's picture.
    watermark_ = std::make_unique<WatermarkMaker>();
    if (!watermark_->Prepare(params.watermark, params.outputWidth, params.outputHeight, encoder_->PixelFormat())) {
      LOG(ERROR) << "watermark cannot be drawn; recording without it";
      watermark_.reset();  // the recording goes on without it
    }
  }

  if (avcodec_find_encoder(AV_CODEC_ID_H264) == nullptr) {
    LOG(ERROR) << "find h264 encoder id failed";
    return false;
  }
  stream_ = output_->NewStream();
  if (stream_ == nullptr) {
    LOG(ERROR) << "create new stream failed";
    return false;
  }
  AVCodecParameters* par = stream_->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->format = AV_PIX_FMT_YUV420P;
  par->width = params.outputWidth;
  par->height = params.outputHeight;
  par->video_delay = 0;
  stream_->time_base = streamTimeBase;
  stream_->avg_frame_rate = frameRate;
  stream_->r_frame_rate = frameRate;
  if (output_->WantsGlobalHeader()) {
    const int size = encoder_->ExtradataSize();
    if (size > 0) {
      par->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
      if (par->extradata == nullptr) return false;
      memcpy(par->extradata, encoder_->Extradata(), size);
      par->extradata_size = size;
    }
  }
  return true;
}

bool VideoTrack::StartEncoder() {
  if (encoder_->Start() == 0) return true;
  LOG(ERROR) << "video encoder start failed";
  return false;
}

bool VideoTrack::StartScreen() {
  if (screen_->Start()) return true;
  LOG(ERROR) << "screen capture start failed";
  return false;
}

void VideoTrack::StopScreen() {
  if (!screen_->Stop()) LOG(ERROR) << "screen capture stop failed";
}

void VideoTrack::StopEncoder() { encoder_->Stop(); }

void VideoTrack::Reanchor() {
  if (grid_) grid_->Reanchor();
}

void VideoTrack::AddStats(MuxerStats* stats) const {
  stats->videoFramesEncoded = encoder_->EncodedFrames();
  stats->videoFramesDropped = encoder_->DroppedFrames();
  stats->videoFramesMerged = gridDrops_;
  stats->videoFramesUnchanged = unchanged_->Skipped();
  stats->videoFramesRepeated = repeated_;
  stats->videoPacketsWritten = stream_ != nullptr ? output_->PacketsWritten(stream_) : 0;
}

void VideoTrack::OnFrame(AVFrame* frame, const FrameDamage* damage) {
  if (!*accepting_ || !kept_) return;
  if (!clock_->TakesPicture(frame->pts)) {
    unchanged_->Missed();
    return;
  }
  // The pause correction of the moment the frame was captured, then the
  // frame's slot on the stream's grid, which counts from the start, so
  // that its slots are whole ticks of the stream.
  int64_t gridPts = 0;
  if (!grid_->Place(clock_->OnTimeline(frame->pts), &gridPts)) {
    ++gridDrops_;
    unchanged_->Missed();
    return;
  }
  if (length_ > 0 && gridPts >= length_) return;  // after the recording's end
  frame->pts = frame->pkt_dts = gridPts + clock_->StartTime();
  const int64_t slot = grid_->LastSlot();
  // Slots the capture brought no frame for (it fell behind), or whose
  // picture found no room in the queue, show the picture before.
  if (constantRate_) RepeatKeptUntil(slot);
  const UnchangedFrames::Action action = unchanged_->Decide(damage, gridPts);
  if (action == UnchangedFrames::Action::Skip) return;
  if (watermark_) {
    if (!EncodeWatermarked(frame)) return;
  } else if (!QueueConverted(frame, action == UnchangedFrames::Action::ConvertChanges ? damage : nullptr)) {
    // No room in the queue: dropped and counted. The kept picture missed
    // this frame's changes.
    unchanged_->Missed();
    return;
  }
  filledSlot_ = slot;
  unchanged_->Encoded(gridPts);
}

// The kept picture once more in each slot of the current anchor from the
// one after the last filled slot up to (not including) slot `until`, as
// long as the queue has room. Slots before the anchor (a picture dropped
// just before a pause) are not gone back to.
void VideoTrack::RepeatKeptUntil(int64_t until) {
  KeptPicture& kept = *kept_;
  if (kept.Empty()) return;
  const int64_t from = std::max(filledSlot_ + 1, grid_->AnchorSlot());
  if (from >= until) return;  // the usual case: no slot was missed
  AvFramePtr timing(av_frame_alloc());
  if (!timing) return;
  for (int64_t slot = from; slot < until; ++slot) {
    if (length_ > 0 && grid_->TimeOfSlot(slot) >= length_) return;  // after the end
    uint8_t* place = encoder_->ReserveFrame(kept.PictureSize());
    if (place == nullptr || !kept.Update(place)) return;  // no room: dropped and counted
    kept.Changed(place, {});
    timing->pts = timing->pkt_dts = grid_->TimeOfSlot(slot) + clock_->StartTime();
    const FrameChange nothing{true, {}};
    encoder_->CommitFrame(timing.get(), &nothing);
    filledSlot_ = slot;
    ++repeated_;
  }
}

// Converts the frame into the room the encoder's queue hands out and queues
// it: only the rectangles of `changes` when given (the room first gets what
// it lacks of the picture before), otherwise whole. The converted picture
// stays there as the kept one (also from a source that does not say what
// changed): the next frame's changes go onto it, and it closes the video at
// the stop. False when the queue had no room or the conversion failed
// (reported: every frame after it would fail the same way).
bool VideoTrack::QueueConverted(const AVFrame* frame, const FrameDamage* changes) {
  KeptPicture& kept = *kept_;
  uint8_t* place = encoder_->ReserveFrame(kept.PictureSize());
  if (place == nullptr) return false;
  FrameChange change;
  if (changes != nullptr && sws_->CanConvertRects() && kept.Update(place) &&
      sws_->ConvertRectsInto(frame, changes->rects, place)) {
    kept.Changed(place, changes->rects);
    change.known = true;
    change.rects = changes->rects;
  } else if (sws_->ScaleInto(frame, place) == 0) {
    kept.Replaced(place);
  } else {
    onFailure_(RecordFailure::VideoEncoder);
    return false;
  }
  encoder_->CommitFrame(frame, &change);
  return true;
}

bool VideoTrack::EncodeWatermarked(const AVFrame* frame) {
  AVFrame* scaled = nullptr;
  if (sws_->ScaleToFrame(frame, &scaled) != 0) {
    onFailure_(RecordFailure::VideoEncoder);
    return false;
  }
  AVFrame* filtered = nullptr;
  if (watermark_->Apply(scaled, &filtered)) {
    const bool queued = PushVideo(filtered, frame);
    av_frame_free(&filtered);
    return queued;
  }
  return PushVideo(scaled, frame);  // better a frame without the mark than none
}

// A watermarked picture into the encoder's queue, where it is the kept
// one from then on.
bool VideoTrack::PushVideo(const AVFrame* picture, const AVFrame* timing) {
  const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
  const int size = av_image_get_buffer_size(format, picture->width, picture->height, 1);
  KeptPicture& kept = *kept_;
  if (size != kept.PictureSize()) return false;
  uint8_t* place = encoder_->ReserveFrame(size);
  if (place == nullptr) return false;  // no room: dropped and counted
  if (av_image_copy_to_buffer(place, size, picture->data, picture->linesize, format, picture->width,
                              picture->height, 1) < 0) {
    onFailure_(RecordFailure::VideoEncoder);
    return false;
  }
  kept.Replaced(place);
  encoder_->CommitFrame(timing);
  return true;
}

// When no picture of the stop's slot was encoded (the last frames were
// left out because nothing changed, or the capture fell behind), the kept
// picture is encoded once more in that slot; at a constant rate in every
// slot up to it.
void VideoTrack::Close(int64_t stoppedAt) {
  if (!output_->Writing()) return;
  end_ = grid_->End();
  int64_t until = clock_->StopOnTimeline(stoppedAt);
  if (length_ > 0) until = std::min(until, length_ - 1);
  int64_t slot = 0;
  int64_t end = 0;
  int64_t index = 0;
  if (!grid_->SlotAt(until, &slot, &end, &index) || !unchanged_->ClosingSlot(slot)) return;
  if (constantRate_) {
    RepeatKeptUntil(index + 1);
    // The end of the last slot with a picture (a frame placed after the
    // recording's length is not in the file).
    if (filledSlot_ >= grid_->AnchorSlot()) end_ = grid_->TimeOfSlot(filledSlot_ + 1);
    return;
  }
  AvFramePtr timing(av_frame_alloc());
  if (!timing) return;
  timing->pts = timing->pkt_dts = slot + clock_->StartTime();
  KeptPicture& kept = *kept_;
  if (kept.Empty()) return;
  uint8_t* place = encoder_->ReserveFrame(kept.PictureSize());
  if (place == nullptr || !kept.Update(place)) return;
  kept.Changed(place, {});
  const FrameChange nothing{true, {}};
  encoder_->CommitFrame(timing.get(), &nothing);
  end_ = end;
}

void VideoTrack::OnPacket(AVPacket* packet) {
  if (!output_->Writing()) return;
  if (packet->data == nullptr || packet->size <= 0) return;
  packet->duration = av_rescale_q(1, frameDuration_, timeBase_);
  clock_->MakeRelative(packet, timeBase_);
  if (output_->Write(packet, stream_, timeBase_) != 0) onFailure_(RecordFailure::WriteFailed);
}
