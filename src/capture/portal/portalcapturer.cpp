#include "capture/portal/portalcapturer.h"

#include <glog/logging.h>

#include <cstring>

#include "capture/bgraframe.h"
#include "capture/captureclock.h"
#include "capture/framepacer.h"
#include "capture/portal/portalmonitors.h"
#include "core/appsettings.h"
#include "core/avptr.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/time.h>
}

namespace {

constexpr int kPortalQueryTimeoutMs = 2000;
constexpr int64_t kFormatTimeout = 5000000;      // microseconds until the stream's size is known
constexpr int64_t kFirstPictureWait = 1000000;   // microseconds Init, CaptureFrame and CaptureImage wait
constexpr int64_t kFirstPictureDeadline = 5000000;  // microseconds after Start without a picture: a failure

// withPosition: the pointer's position is needed (for its highlight), so
// the pointer as metadata is preferred.
uint32_t CursorModeFor(bool withPointer, bool withPosition, uint32_t offered, bool* drawPointer) {
  *drawPointer = false;
  if (!withPointer) return CursorHidden;
  if (withPosition && (offered & CursorMetadata) != 0) {
    *drawPointer = true;
    return CursorMetadata;
  }
  if (withPosition) LOG(INFO) << "the screen cast gives no pointer position, the pointer is not highlighted";
  if ((offered & CursorEmbedded) != 0) return CursorEmbedded;
  if ((offered & CursorMetadata) != 0) {
    *drawPointer = true;
    return CursorMetadata;
  }
  LOG(ERROR) << "the screen cast portal offers no pointer, it is not recorded";
  return CursorHidden;
}

// The capture rectangle of these parameters in the stream's pixels (a
// window's stream is the window).
ScreenRect StreamRect(const CaptureParams& params, const ScreenRect& monitor) {
  if (params.mode != Region) return ScreenRect{0, 0, RectWidth(monitor), RectHeight(monitor)};
  return ScreenRect{params.region.left - monitor.left, params.region.top - monitor.top,
                    params.region.right - monitor.left, params.region.bottom - monitor.top};
}

}  // namespace

PortalCapturer::PortalCapturer() : WindowCapturerInterface("portal") {}

PortalCapturer::~PortalCapturer() {
  JoinCaptureThread();
  CloseCast();
}

bool PortalCapturer::Probe(MonitorHandle) {
  ScreenCastOffer offer;
  return QueryScreenCastOffer(kPortalQueryTimeoutMs, &offer);
}

PortalResult PortalCapturer::OpenCast(bool withPointer, bool withPosition, uint32_t source) {
  CloseCast();
  cast_ = std::make_unique<PortalScreenCast>();
  if (!cast_->Connect(kPortalQueryTimeoutMs)) return PortalResult::Failed;
  if ((cast_->Offer().sourceTypes & source) == 0) {
    LOG(ERROR) << "the screen cast portal offers no source of type " << source;
    return PortalResult::Failed;
  }
  const uint32_t cursorMode = CursorModeFor(withPointer, withPosition, cast_->Offer().cursorModes, &drawPointer_);
  ScreenCastGrant grant;
  // The stored token restores a monitor; a window is chosen every time.
  const bool monitor = source == SourceMonitor;
  const std::string token = monitor ? AppSettings::GetScreenCastRestoreToken().toStdString() : std::string();
  const PortalResult result = cast_->Open(cursorMode, token, &grant, source);
  if (cast_->TokenRefused()) AppSettings::SetScreenCastRestoreToken(QString());
  if (result != PortalResult::Ok) return result;
  if (monitor && !grant.restoreToken.empty() && (grant.restoreToken != token || cast_->TokenRefused())) {
    AppSettings::SetScreenCastRestoreToken(QString::fromStdString(grant.restoreToken));
  }
  stream_ = std::make_unique<PipeWireStream>();
  int width = 0;
  int height = 0;
  if (!stream_->Open(grant.fd, grant.node, drawPointer_) || !stream_->WaitForFormat(kFormatTimeout, &width, &height)) {
    LOG(ERROR) << "the screen cast's stream gives no picture format";
    return PortalResult::Failed;
  }
  monitorRect_ = ScreenRect{0, 0, width, height};
  if (monitor) RememberCastMonitor(monitorRect_);
  return PortalResult::Ok;
}

void PortalCapturer::CloseCast() {
  stream_.reset();
  cast_.reset();
}

bool PortalCapturer::Init(const CaptureParams& newParams) {
  if (initialized) {
    LOG(ERROR) << "portal capturer has inited";
    return false;
  }
  params_ = newParams;
  initCancelled = false;
  if (params_.recordMouse && params_.showClicks) {
    LOG(INFO) << "the screen cast gives no mouse button state, clicks are not shown";
  }
  const PortalResult result = OpenCast(params_.recordMouse, params_.highlightPointer,
                                       params_.mode == WindowCapture ? SourceWindow : SourceMonitor);
  if (result != PortalResult::Ok) {
    initCancelled = result == PortalResult::Cancelled;
    if (initCancelled) {
      LOG(INFO) << "the user declined the screen cast";
    } else {
      LOG(ERROR) << "screen cast failed";
    }
    CloseCast();
    return false;
  }
  const ScreenRect rect = StreamRect(params_, monitorRect_);
  if (RectWidth(rect) <= 0 || RectHeight(rect) <= 0) {
    LOG(ERROR) << "empty capture rectangle";
    CloseCast();
    return false;
  }
  area_ = MakeCaptureArea(rect, ScreenRect{0, 0, RectWidth(monitorRect_), RectHeight(monitorRect_)});
  captureRect = params_.mode == Region ? params_.region : monitorRect_;
  frameBuffer_.reset();  // made when a frame has to be a copy
  held_.reset();
  copied_ = 0;
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  effects_.Configure(drawPointer_ && params_.highlightPointer, false);
  initialized = true;
  if (!stream_->WaitForFrame(0, kFirstPictureWait)) LOG(INFO) << "no picture from the screen cast yet";
  LOG(INFO) << "init portal capture successfully," << area_.FrameWidth() << "x" << area_.FrameHeight() << " at "
            << captureRect.left << "," << captureRect.top;
  return true;
}

bool PortalCapturer::CaptureFrame(uint8_t* dst, int* width, int* height) {
  if (!initialized || !stream_) return false;
  *width = area_.FrameWidth();
  *height = area_.FrameHeight();
  stream_->WaitForFrame(0, kFirstPictureWait);
  return dst != nullptr && stream_->CopyLatest(area_, dst, nullptr) != 0;
}

StillImage PortalCapturer::CaptureImage(MonitorHandle monitor) {
  if (monitor.index > 0) {
    LOG(ERROR) << "the screen cast has no monitor " << monitor.index;
    return StillImage{};
  }
  if (!stream_ && OpenCast(false, false, SourceMonitor) != PortalResult::Ok) {
    CloseCast();
    return StillImage{};
  }
  const CaptureArea whole = MakeCaptureArea(ScreenRect{0, 0, RectWidth(monitorRect_), RectHeight(monitorRect_)},
                                            ScreenRect{0, 0, RectWidth(monitorRect_), RectHeight(monitorRect_)});
  const size_t pixels = static_cast<size_t>(whole.FrameWidth()) * whole.FrameHeight();
  StillImage image;
  image.pixels.resize(pixels * 4);
  if (!stream_->WaitForFrame(0, kFirstPictureWait) || stream_->CopyLatest(whole, image.pixels.data(), nullptr) == 0) {
    LOG(ERROR) << "the screen cast has no picture yet";
    return StillImage{};
  }
  for (size_t i = 0; i < pixels; ++i) image.pixels[i * 4 + 3] = 0xff;
  image.width = whole.FrameWidth();
  image.height = whole.FrameHeight();
  return image;
}

bool PortalCapturer::DeliverFrame(AVFrame* frame, int64_t takenAt, uint64_t* seen) {
  // Without a pointer to draw, a picture that covers the whole capture
  // rectangle is handed over as it is: the frame points into it.
  if (!drawPointer_) {
    std::shared_ptr<const StreamPicture> latest;
    const uint64_t sequence = stream_->Latest(&latest);
    if (sequence == 0) return false;
    const CaptureArea inLatest = MakeCaptureArea(area_.frameRect, ScreenRect{0, 0, latest->width, latest->height});
    if (RectWidth(inLatest.visible) == area_.FrameWidth() && RectHeight(inLatest.visible) == area_.FrameHeight()) {
      damage_.whole = sequence != *seen;
      damage_.rects.clear();
      *seen = sequence;
      held_ = std::move(latest);
      const size_t stride = static_cast<size_t>(held_->width) * 4;
      uint8_t* origin = const_cast<uint8_t*>(held_->pixels.data()) + static_cast<size_t>(area_.frameRect.top) * stride +
                        static_cast<size_t>(area_.frameRect.left) * 4;
      FillBgraFrame(frame, origin, area_.FrameWidth(), area_.FrameHeight(), AV_PICTURE_TYPE_NONE, takenAt);
      frame->linesize[0] = static_cast<int>(stride);
      return true;
    }
  }
  held_.reset();
  if (!frameBuffer_)
    frameBuffer_.reset(new uint8_t[static_cast<size_t>(area_.FrameWidth()) * area_.FrameHeight() * 4]());
  // An unchanged picture is already in the frame buffer, unless a drawn
  // pointer has to be taken off again.
  const bool changed = stream_->Sequence() != *seen || copied_ != *seen;
  if (changed || drawPointer_) {
    const uint64_t sequence = stream_->CopyLatest(area_, frameBuffer_.get(), drawPointer_ ? &cursor_ : nullptr);
    if (sequence == 0) return false;
    *seen = copied_ = sequence;
  }
  if (drawPointer_ && effects_.Active() && cursor_.visible) {
    const EffectsPlan plan = effects_.Plan(area_.frameRect, PointerSpot{true, cursor_.x, cursor_.y}, takenAt);
    PointerEffects::Paint(plan, frameBuffer_.get(), area_.FrameWidth(), area_.FrameHeight());
  }
  if (drawPointer_) DrawStreamCursor(cursor_, area_.frameRect, frameBuffer_.get());
  FillBgraFrame(frame, frameBuffer_.get(), area_.FrameWidth(), area_.FrameHeight(), AV_PICTURE_TYPE_NONE, takenAt);
  // The stream sends a picture only when the screen changed; it does not
  // say where, so a new one counts as changed everywhere.
  damage_.whole = changed || drawPointer_;
  damage_.rects.clear();
  return true;
}

int PortalCapturer::CastEnd(int64_t sinceStart, uint64_t seen) {
  if (cast_->Closed()) {
    LOG(ERROR) << "the screen cast ended: the portal closed the session";
    return CaptureEnded;
  }
  if (stream_->Failed()) {
    LOG(ERROR) << "the screen cast ended: its stream " << (stream_->Ended() ? "ended" : "failed");
    return stream_->Ended() ? CaptureEnded : CaptureFailed;
  }
  if (seen == 0 && stream_->Sequence() == 0 && sinceStart >= kFirstPictureDeadline) {
    LOG(ERROR) << "the screen cast sent no picture in " << sinceStart / 1000 << " ms";
    return CaptureNoPicture;
  }
  return 0;
}

void PortalCapturer::CaptureLoop() {
  AvFramePtr frame(av_frame_alloc());
  FramePacer pacer(params_.frameRate);
  uint64_t seen = 0;
  bool reported = false;
  const int64_t startedAt = CaptureClockNow();
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    if (reported) continue;
    const int end = CastEnd(takenAt - startedAt, seen);
    if (end != 0) {
      if (onError) onError(end);
      reported = true;
      continue;
    }
    if (!DeliverFrame(frame.get(), takenAt, &seen)) continue;
    if (onFrame) {
      onFrame(frame.get(), &damage_);
      ++framesDelivered;
    }
  }
  LOG(INFO) << "EXITS RECORDING";
}
