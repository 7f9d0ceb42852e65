#include "capture/win/dxgicapturer.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <dxgi1_6.h>

#include "capture/bgraframe.h"
#include "capture/captureclock.h"
#include "capture/framepacer.h"
#include "capture/win/dxgirotation.h"
#include "capture/win/mousehook.h"
#include "capture/win/sdrwhitelevel.h"
#include "capture/win/timerresolution.h"
#include "capture/win/winmonitor.h"
#include "core/avptr.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/time.h>
}

namespace {

constexpr D3D_DRIVER_TYPE kDriverTypes[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP,
                                            D3D_DRIVER_TYPE_REFERENCE};
constexpr D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_1};
// AcquireNextFrame's wait in a synchronous grab, milliseconds.
constexpr UINT kGrabTimeout = 50;
// How long the duplication may fail to be made again, for a reason other
// than the secure desktop, before the capture gives up (microseconds).
constexpr int64_t kGiveUpAfter = 5000000;

void MakeOpaque(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 0xff;
}

}  // namespace

DXGICapturer::~DXGICapturer() {
  JoinCaptureThread();
  Deinit();
}

bool DXGICapturer::Probe(MonitorHandle monitor) {
  const bool opened = InitDuplication(monitor);
  Deinit();
  return opened;
}

bool DXGICapturer::Init(const CaptureParams& newParams) {
  if (initialized) {
    LOG(ERROR) << "dxgi has inited";
    return false;
  }
  params_ = newParams;
  captureRect = params_.region;
  if (params_.mode == Region && (RectWidth(params_.region) <= 0 || RectHeight(params_.region) <= 0)) {
    LOG(ERROR) << "the capture rect is empty:" << params_.region.left << "," << params_.region.top << ","
               << params_.region.right << "," << params_.region.bottom;
    return false;
  }
  return InitDuplication(params_.monitor);
}

void DXGICapturer::Deinit() {
  Stop();
  LOG(INFO) << "dxgicapturer deinits";
  CloseDuplication();
  frameBuffer_.reset();
  initialized = false;
}

// ---- set-up ----

bool DXGICapturer::InitDuplication(MonitorHandle monitor) {
  if (initialized) {
    LOG(ERROR) << "dxgi has inited";
    return false;
  }
  if (!OpenDuplication(monitor)) {
    Deinit();
    return false;
  }
  if (params_.mode == Region) {
    captureRect = params_.region;
  } else {
    captureRect = UprightRect();
  }
  frameWidth_ = RectWidth(captureRect);
  frameHeight_ = RectHeight(captureRect);
  UpdateArea();
  frameBuffer_.reset(new uint8_t[static_cast<size_t>(frameWidth_) * frameHeight_ * 4]());
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  effects_.Configure(params_.recordMouse && params_.highlightPointer, params_.recordMouse && params_.showClicks);
  initialized = true;
  LOG(INFO) << "init dxgi successfully";
  return true;
}

bool DXGICapturer::OpenDuplication(MonitorHandle monitor) {
  accessDenied_ = false;
  ComPtr<IDXGIOutput> output;
  if (!CreateDeviceForMonitor(monitor, &output) && (!CreateDevice() || !FindOutput(monitor, &output))) {
    CloseDuplication();
    return false;
  }
  ComPtr<IDXGIOutput1> output1;
  HRESULT hr = output.As(&output1);
  output.Reset();
  if (FAILED(hr)) {
    LOG(ERROR) << "get hDxgiOutput1 failed,hr" << hr;
    CloseDuplication();
    return false;
  }
  // With HDR on, the desktop is composed in scRGB half floats, and the
  // plain DuplicateOutput hands it out clipped to 8 bits: everything from
  // about the SDR white level's half up turns white. DuplicateOutput1 hands
  // out the half floats, which are brought down to the SDR white level
  // here; an SDR desktop still comes as BGRA. Systems before Windows 10
  // 1703 (no IDXGIOutput5), or a process the system refuses it to, take
  // DuplicateOutput.
  hr = E_NOINTERFACE;
  ComPtr<IDXGIOutput5> output5;
  if (SUCCEEDED(output1.As(&output5))) {
    static const DXGI_FORMAT kFormats[] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_B8G8R8A8_UNORM};
    hr = output5->DuplicateOutput1(device_.Get(), 0, 2, kFormats, duplication_.ReleaseAndGetAddressOf());
    if (FAILED(hr) && hr != E_ACCESSDENIED) {
      LOG_IF(INFO, !retrying_) << "DuplicateOutput1 failed,hr" << hr << "; asking with DuplicateOutput";
    }
    ComPtr<IDXGIOutput6> output6;
    DXGI_OUTPUT_DESC1 desc1{};
    const bool hdr = SUCCEEDED(output5.As(&output6)) && SUCCEEDED(output6->GetDesc1(&desc1)) &&
                     desc1.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
    // An HDR display shows SDR content at its SDR white level; a wide
    // colour (SDR) desktop in half floats has its white at 1.0.
    float white = 1.0f;
    if (hdr) {
      DXGI_OUTPUT_DESC desc{};
      output1->GetDesc(&desc);
      white = SdrWhiteLevel(desc.DeviceName);
      if (!(white > 0)) white = 1.0f;
      LOG_IF(INFO, !retrying_) << "HDR desktop, SDR white at " << white * 80 << " nits";
    }
    scRgb_.SetWhite(white);
  }
  if (FAILED(hr) && hr != E_ACCESSDENIED) {
    hr = output1->DuplicateOutput(device_.Get(), duplication_.ReleaseAndGetAddressOf());
  }
  output5.Reset();
  output1.Reset();
  if (FAILED(hr)) {
    // E_ACCESSDENIED: the secure desktop (lock screen, UAC) is shown; the
    // capture asks again at every frame until it is gone.
    accessDenied_ = hr == E_ACCESSDENIED;
    LOG_IF(ERROR, !retrying_) << "DuplicateOutput failed,hr" << hr;
    CloseDuplication();
    return false;
  }
  if (!CreateStagingTexture()) {
    CloseDuplication();
    return false;
  }
  return true;
}

void DXGICapturer::CloseDuplication() {
  duplication_.Reset();
  stagingTexture_.Reset();
  context_.Reset();
  device_.Reset();
  outputDesc_ = DXGI_OUTPUT_DESC{};
  textureWidth_ = 0;
  textureHeight_ = 0;
  textureFormat_ = DXGI_FORMAT_UNKNOWN;
  haveImage_ = false;
}

bool DXGICapturer::CreateDeviceForMonitor(MonitorHandle monitor, ComPtr<IDXGIOutput>* output) {
  const HMONITOR wanted = ToHmonitor(monitor);
  if (wanted == nullptr) return false;
  ComPtr<IDXGIFactory1> factory;
  HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) {
    LOG(ERROR) << "CreateDXGIFactory1 failed,hr" << hr;
    return false;
  }
  // The device must come from the adapter that drives the monitor (a
  // hybrid laptop's HDMI port, a DisplayLink dock, a second card).
  ComPtr<IDXGIAdapter1> adapter;
  for (UINT a = 0; factory->EnumAdapters1(a, adapter.ReleaseAndGetAddressOf()) != DXGI_ERROR_NOT_FOUND; ++a) {
    if (!adapter) continue;
    for (UINT index = 0;; ++index) {
      ComPtr<IDXGIOutput> candidate;
      if (FAILED(adapter->EnumOutputs(index, candidate.GetAddressOf()))) break;
      DXGI_OUTPUT_DESC desc;
      if (FAILED(candidate->GetDesc(&desc)) || desc.Monitor != wanted) continue;
      D3D_FEATURE_LEVEL level;
      hr = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, kFeatureLevels,
                             ARRAYSIZE(kFeatureLevels), D3D11_SDK_VERSION, device_.ReleaseAndGetAddressOf(), &level,
                             context_.ReleaseAndGetAddressOf());
      if (FAILED(hr)) {
        LOG_IF(ERROR, !retrying_) << "D3D11CreateDevice on adapter " << a << " failed" << hr;
        return false;
      }
      outputDesc_ = desc;
      outputNumber_ = static_cast<int>(a * 100 + index);
      *output = candidate;
      if (a != 0) LOG_IF(INFO, !retrying_) << "the monitor is on adapter " << a << ", output " << index;
      return true;
    }
  }
  return false;
}

bool DXGICapturer::CreateDevice() {
  HRESULT hr = E_FAIL;
  for (D3D_DRIVER_TYPE driverType : kDriverTypes) {
    D3D_FEATURE_LEVEL level;
    hr =
        D3D11CreateDevice(nullptr, driverType, nullptr, 0, kFeatureLevels, ARRAYSIZE(kFeatureLevels), D3D11_SDK_VERSION,
                          device_.ReleaseAndGetAddressOf(), &level, context_.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) return true;
  }
  LOG_IF(ERROR, !retrying_) << "D3D11CreateDevice failed" << hr;
  return false;
}

bool DXGICapturer::FindOutput(MonitorHandle monitor, ComPtr<IDXGIOutput>* output) {
  ComPtr<IDXGIDevice> dxgiDevice;
  HRESULT hr = device_.As(&dxgiDevice);
  if (FAILED(hr)) {
    LOG(ERROR) << "get dxgidevice failed,hr" << hr;
    return false;
  }
  ComPtr<IDXGIAdapter> adapter;
  hr = dxgiDevice->GetParent(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(adapter.GetAddressOf()));
  dxgiDevice.Reset();
  if (FAILED(hr)) {
    LOG(ERROR) << "get dxgi adapter failed,hr" << hr;
    return false;
  }
  HMONITOR wanted = nullptr;
  if (!monitor.IsNull()) {
    wanted = ToHmonitor(monitor);
    if (wanted == nullptr) {
      LOG(ERROR) << "get monitor info failed:" << monitor.index;
      return false;
    }
  }
  // Only the first adapter's outputs are searched; the null monitor takes
  // output 0.
  for (UINT index = 0;; ++index) {
    ComPtr<IDXGIOutput> candidate;
    hr = adapter->EnumOutputs(index, candidate.GetAddressOf());
    if (FAILED(hr)) {
      LOG(ERROR) << "get hDxgiOutput failed,hr" << hr;
      LOG(ERROR) << "Get dxgioutput failed";
      return false;
    }
    hr = candidate->GetDesc(&outputDesc_);
    if (FAILED(hr)) {
      LOG(ERROR) << "get desc failed:" << hr;
      LOG(ERROR) << "Get dxgioutput failed";
      return false;
    }
    if (wanted == nullptr || outputDesc_.Monitor == wanted) {
      *output = candidate;
      outputNumber_ = static_cast<int>(index);
      return true;
    }
  }
}

bool DXGICapturer::CreateStagingTexture() {
  DXGI_OUTDUPL_DESC duplicationDesc;
  duplication_->GetDesc(&duplicationDesc);
  rotation_ = duplicationDesc.Rotation;
  return CreateStagingTexture(duplicationDesc.ModeDesc.Width, duplicationDesc.ModeDesc.Height,
                              duplicationDesc.ModeDesc.Format);
}

bool DXGICapturer::CreateStagingTexture(UINT width, UINT height, DXGI_FORMAT format) {
  if (format != DXGI_FORMAT_B8G8R8A8_UNORM && format != DXGI_FORMAT_B8G8R8A8_UNORM_SRGB &&
      format != DXGI_FORMAT_R16G16B16A16_FLOAT) {
    LOG(ERROR) << "desktop image format is neither BGRA nor scRGB:" << static_cast<int>(format);
    return false;
  }
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.Format = format;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  const HRESULT hr = device_->CreateTexture2D(&desc, nullptr, stagingTexture_.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    LOG(ERROR) << "CreateTexture2D failed,hr" << hr;
    textureWidth_ = 0;
    textureHeight_ = 0;
    return false;
  }
  textureWidth_ = static_cast<int>(desc.Width);
  textureHeight_ = static_cast<int>(desc.Height);
  textureFormat_ = format;
  return true;
}

ScreenRect DXGICapturer::UprightRect() const {
  int width = 0;
  int height = 0;
  UprightSize(rotation_, textureWidth_, textureHeight_, &width, &height);
  const RECT& output = outputDesc_.DesktopCoordinates;
  return ScreenRect{output.left, output.top, output.left + width, output.top + height};
}

void DXGICapturer::UpdateArea() { area_ = MakeCaptureArea(captureRect, UprightRect()); }

// ---- frames ----

int DXGICapturer::AcquireFrame(UINT timeout) {
  if (!duplication_) {
    LOG(ERROR) << "dxgi doesn't init or context is null,need init again";
    return -1;
  }
  DXGI_OUTDUPL_FRAME_INFO info{};
  ComPtr<IDXGIResource> resource;
  HRESULT hr = duplication_->AcquireNextFrame(timeout, &info, resource.GetAddressOf());
  if (hr == DXGI_ERROR_WAIT_TIMEOUT) return 1;
  if (hr == DXGI_ERROR_ACCESS_LOST) {
    LOG(ERROR) << "dxgi device lost,need to reset";
    return -1;
  }
  if (FAILED(hr)) {
    LOG(ERROR) << "acquire next frame failed,reason:" << hr;
    return -1;
  }
  int result = 0;
  // A report of the pointer alone leaves the desktop image as it was.
  if (info.LastPresentTime.QuadPart != 0 || !haveImage_) {
    ComPtr<ID3D11Texture2D> texture;
    hr = resource.As(&texture);
    if (FAILED(hr)) {
      LOG(ERROR) << "query ID3D11Texture2D failed:" << hr;
      result = -1;
    } else {
      // The image's own size: after a mode change or a turn of the
      // monitor it differs from the one the duplication started with.
      D3D11_TEXTURE2D_DESC desc;
      texture->GetDesc(&desc);
      if (static_cast<int>(desc.Width) != textureWidth_ || static_cast<int>(desc.Height) != textureHeight_ ||
          desc.Format != textureFormat_) {
        DXGI_OUTDUPL_DESC duplicationDesc;
        duplication_->GetDesc(&duplicationDesc);
        rotation_ = duplicationDesc.Rotation;
        LOG(INFO) << "desktop image " << desc.Width << "x" << desc.Height << ", rotation " << rotation_;
        haveImage_ = false;
        if (!CreateStagingTexture(desc.Width, desc.Height, desc.Format)) result = -1;
        UpdateArea();
      }
    }
    if (result == 0) {
      context_->CopyResource(stagingTexture_.Get(), texture.Get());
      haveImage_ = true;
      // Mapping waits for the copy, which must end before the frame is
      // released: the desktop surface is invalid afterwards.
      if (!CopyFrame()) result = -1;
    }
  }
  if (result == 0 && params_.recordMouse) UpdatePointer(info);
  resource.Reset();
  if (!ReleaseFrame()) result = -1;
  return result;
}

bool DXGICapturer::ReleaseFrame() {
  const HRESULT hr = duplication_->ReleaseFrame();
  if (hr == DXGI_ERROR_ACCESS_LOST) {
    LOG(ERROR) << "2dxgi device lost,need to reset";
    return false;
  }
  if (FAILED(hr)) {
    LOG(ERROR) << "release frame failed:" << hr;
    return false;
  }
  return true;
}

int DXGICapturer::UpdatePointer(const DXGI_OUTDUPL_FRAME_INFO& info) {
  if (info.LastMouseUpdateTime.QuadPart == 0) return 0;
  const bool reportedVisible = info.PointerPosition.Visible != FALSE;
  const bool otherOutput = pointer_.whoUpdatedLast != outputNumber_;
  // Another output's newer report of a visible pointer wins.
  const bool keep =
      (!reportedVisible && otherOutput) || (reportedVisible && pointer_.visible && otherOutput &&
                                            pointer_.lastTimeStamp.QuadPart > info.LastMouseUpdateTime.QuadPart);
  if (!keep) {
    pointer_.position.x = outputDesc_.DesktopCoordinates.left + info.PointerPosition.Position.x;
    pointer_.position.y = outputDesc_.DesktopCoordinates.top + info.PointerPosition.Position.y;
    pointer_.whoUpdatedLast = outputNumber_;
    pointer_.lastTimeStamp = info.LastMouseUpdateTime;
    pointer_.visible = reportedVisible;
  }
  if (info.PointerShapeBufferSize == 0) return 0;
  if (info.PointerShapeBufferSize > pointer_.shapeBufferSize) {
    pointer_.shapeBuffer.reset(new (std::nothrow) uint8_t[info.PointerShapeBufferSize]);
    if (!pointer_.shapeBuffer) {
      pointer_.shapeBufferSize = 0;
      LOG(ERROR) << "cursor's buffer alloc failed";
      return -1;
    }
    pointer_.shapeBufferSize = info.PointerShapeBufferSize;
  }
  UINT required = 0;
  const HRESULT hr = duplication_->GetFramePointerShape(pointer_.shapeBufferSize, pointer_.shapeBuffer.get(), &required,
                                                        &pointer_.shapeInfo);
  if (FAILED(hr)) {
    pointer_.shapeBuffer.reset();
    pointer_.shapeBufferSize = 0;
    LOG(ERROR) << "get pointer shape failed:" << hr;
    return -1;
  }
  return 0;
}

bool DXGICapturer::CopyFrame() {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT hr = context_->Map(stagingTexture_.Get(), 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) {
    LOG(ERROR) << "map staging texture failed:" << hr;
    return false;
  }
  const uint8_t* image = static_cast<const uint8_t*>(mapped.pData);
  size_t pitch = mapped.RowPitch;
  if (textureFormat_ == DXGI_FORMAT_R16G16B16A16_FLOAT) {
    pitch = static_cast<size_t>(textureWidth_) * 4;
    convertedBuffer_.resize(pitch * textureHeight_);
    scRgb_.Convert(image, mapped.RowPitch, textureWidth_, textureHeight_, convertedBuffer_.data(), pitch);
    image = convertedBuffer_.data();
  }
  const uint8_t* visible = nullptr;
  size_t stride = pitch;
  if (area_.HasVisible()) {
    const RECT& output = outputDesc_.DesktopCoordinates;
    const ScreenRect part{area_.visible.left - output.left, area_.visible.top - output.top,
                          area_.visible.right - output.left, area_.visible.bottom - output.top};
    if (rotation_ == DXGI_MODE_ROTATION_IDENTITY || rotation_ == DXGI_MODE_ROTATION_UNSPECIFIED) {
      visible = image + static_cast<size_t>(part.top) * pitch + static_cast<size_t>(part.left) * 4;
    } else {
      // Turned into the upright picture on the way.
      stride = static_cast<size_t>(RectWidth(part)) * 4;
      uprightBuffer_.resize(stride * RectHeight(part));
      CopyUpright(image, pitch, textureWidth_, textureHeight_, rotation_, part, uprightBuffer_.data());
      visible = uprightBuffer_.data();
    }
  }
  CopyIntoFrame(area_, visible, stride, frameBuffer_.get());
  context_->Unmap(stagingTexture_.Get(), 0);
  pointerDrawn_ = false;
  return true;
}

bool DXGICapturer::GrabFrame() {
  int result = AcquireFrame(kGrabTimeout);
  // The first image after the duplication was created is taken again once.
  if (result >= 0 && firstGrab_) {
    firstGrab_ = false;
    result = AcquireFrame(kGrabTimeout);
  }
  if (result < 0) {
    CloseDuplication();
    if (OpenDuplication(params_.monitor)) UpdateArea();
    return false;
  }
  if (!haveImage_) {
    LOG(ERROR) << "no desktop image within " << kGrabTimeout << " ms";
    return false;
  }
  return pointerDrawn_ ? CopyFrame() : true;
}

bool DXGICapturer::CaptureFrame(uint8_t* dst, int* width, int* height) {
  if (running) {
    LOG(ERROR) << "capture frame refused while the capture thread runs";
    return false;
  }
  if (!initialized) {
    LOG(ERROR) << "dxgi doesn't init or context is null,need init again";
    return false;
  }
  *width = frameWidth_;
  *height = frameHeight_;
  if (!GrabFrame()) return false;
  if (dst != nullptr) memcpy(dst, frameBuffer_.get(), static_cast<size_t>(frameWidth_) * frameHeight_ * 4);
  return true;
}

StillImage DXGICapturer::CaptureImage(MonitorHandle monitor) {
  if (running) {
    LOG(ERROR) << "capture image refused while the capture thread runs";
    return StillImage{};
  }
  Deinit();
  params_ = CaptureParams{};
  params_.mode = FullScreen;
  params_.monitor = monitor;
  if (!InitDuplication(monitor)) {
    LOG(ERROR) << "Init failed";
    return StillImage{};
  }
  StillImage image;
  if (GrabFrame()) {
    const size_t pixels = static_cast<size_t>(frameWidth_) * frameHeight_;
    image.pixels.assign(frameBuffer_.get(), frameBuffer_.get() + pixels * 4);
    MakeOpaque(image.pixels.data(), pixels);
    image.width = frameWidth_;
    image.height = frameHeight_;
  }
  // A process may duplicate an output only once at a time: a preview
  // capturer that kept it open would make a recording's Init fail.
  Deinit();
  return image;
}

// ---- the capture thread ----

bool DXGICapturer::Reopen(int64_t now) {
  CloseDuplication();
  retrying_ = failingSince_ >= 0 || deniedAttempts_ > 0;
  const bool opened = OpenDuplication(params_.monitor);
  retrying_ = false;
  ++attempts_;
  if (opened) {
    UpdateArea();
    LOG(INFO) << "dxgi capture recovered after " << attempts_ << " attempts";
    attempts_ = 0;
    deniedAttempts_ = 0;
    failingSince_ = -1;
    return true;
  }
  if (accessDenied_) {
    // The secure desktop lasts as long as the user needs: no failure.
    if (deniedAttempts_++ == 0) LOG(INFO) << "the secure desktop is shown; the last picture is repeated";
    failingSince_ = -1;
  } else if (failingSince_ < 0) {
    failingSince_ = now;
  } else if (now - failingSince_ >= kGiveUpAfter) {
    LOG(ERROR) << "desktop duplication cannot be set up again after " << attempts_ << " attempts; the capture ends";
    gaveUp_ = true;
  }
  return false;
}

void DXGICapturer::CaptureLoop() {
  TimerResolution timerResolution;
  MouseHook hook(effects_.ShowsClicks() ? &effects_ : nullptr);
  AvFramePtr frame(av_frame_alloc());
  if (!frame) LOG(ERROR) << "alloc frame failed";
  FramePacer pacer(params_.frameRate);
  attempts_ = 0;
  deniedAttempts_ = 0;
  failingSince_ = -1;
  gaveUp_ = false;
  bool havePicture = false;  // the frame buffer holds a picture to repeat
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    // A lost duplication is made again at once, and while that fails, at
    // every slot; meanwhile the last picture is repeated.
    bool fresh = false;
    if (duplication_) {
      const int result = AcquireFrame(0);
      // The pointer drawn into the last picture is taken out (the image
      // copied again) before it is drawn anew.
      fresh = result >= 0 && (!haveImage_ || !pointerDrawn_ || CopyFrame());
      if (!fresh) Reopen(takenAt);
    } else {
      Reopen(takenAt);
    }
    if (gaveUp_) {
      if (onError) onError(CaptureFailed);
      break;
    }
    if (fresh && haveImage_) {
      if (params_.recordMouse) {
        if (effects_.Active()) {
          // Desktop duplication places the shape's top-left corner; the
          // pointer is at its hot spot.
          const PointerSpot spot{pointer_.visible, pointer_.position.x + pointer_.shapeInfo.HotSpot.x,
                                 pointer_.position.y + pointer_.shapeInfo.HotSpot.y};
          PointerEffects::Paint(effects_.Plan(captureRect, spot, takenAt), frameBuffer_.get(), frameWidth_,
                                frameHeight_);
        }
        DrawPointer(pointer_, captureRect, frameBuffer_.get());
        pointerDrawn_ = true;
      }
      havePicture = true;
    } else if (!havePicture) {
      // No desktop image yet since the duplication was (re-)created.
      ++framesSkipped;
      continue;
    }
    FillBgraFrame(frame.get(), frameBuffer_.get(), frameWidth_, frameHeight_, AV_PICTURE_TYPE_NONE, takenAt);
    if (onFrame) {
      onFrame(frame.get(), nullptr);
      ++framesDelivered;
    }
  }
  LOG(INFO) << "EXITS RECORDING";
}
