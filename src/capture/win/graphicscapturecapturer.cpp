/*
 * Records a window by polling a frame pool, with the PrintWindow base class as the fallback at
 * each stage. Init builds device, item, pool and session in OpenSession; CaptureOnce then goes
 * through TakeNewestFrame, CopyFrame and CopyContent, which bring the pixels from the GPU texture
 * over a staging texture into contentCanvas_ and on to FitIntoFrame. sessionOpen_ decides which
 * way a slot takes: once CloseSession has cleared it, the base class does the capturing. A frame
 * must be closed after its copy, or the pool runs out of buffers.
 */
#include "capture/win/graphicscapturecapturer.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstring>

namespace {

// Closes a runtime object now (a frame goes back to its pool, a session
// stops) rather than at its last release.
template <typename T>
void CloseObject(T* object) {
  // Null is accepted so that CloseSession can run on a session that was only partly made.
  if (object == nullptr) return;
  Microsoft::WRL::ComPtr<wgc::IClosable> closable;
  if (SUCCEEDED(object->QueryInterface(__uuidof(wgc::IClosable), reinterpret_cast<void**>(closable.GetAddressOf())))) {
    closable->Close();
  }
}

}  // namespace

GraphicsCaptureCapturer::GraphicsCaptureCapturer(const GraphicsCaptureApi& api)
    : PrintWindowCapturer("graphicscapture"), api_(api) {}

// The thread is joined here and not left to the base destructor: CaptureOnce uses this class's
// members, which are gone by the time the base destructor runs.
GraphicsCaptureCapturer::~GraphicsCaptureCapturer() {
  JoinCaptureThread();
  CloseSession();
}

// Fails only when the base class fails. Without a session it still returns true, and CloseSession
// drops whatever OpenSession had made before it stopped.
bool GraphicsCaptureCapturer::Init(const CaptureParams& newParams) {
  if (!PrintWindowCapturer::Init(newParams)) return false;
  if (!OpenSession()) {
    CloseSession();
    LOG(INFO) << "Windows.Graphics.Capture cannot record window " << params_.window.id << "; PrintWindow records it";
  } else {
    LOG(INFO) << "Windows.Graphics.Capture records window " << params_.window.id;
  }
  return true;
}

// The base class shuts down first, and only then do the session's objects go.
void GraphicsCaptureCapturer::Deinit() {
  PrintWindowCapturer::Deinit();
  CloseSession();
}

// Each step needs the one before it: device, its runtime wrapper, item, size, pool, session. On
// false the members made so far are left in place, so the caller must call CloseSession.
bool GraphicsCaptureCapturer::OpenSession() {
  if (!api_.Complete()) return false;
  HRESULT result = api_.createD3D11Device(device_.GetAddressOf(), context_.GetAddressOf());
  if (FAILED(result) || !device_ || !context_) {
    LOG(ERROR) << "graphicscapture: no Direct3D 11 device: " << std::hex << result;
    return false;
  }
  // The runtime wraps a DXGI device, not a Direct3D 11 one, so the same device is first asked for
  // its DXGI interface.
  ComPtr<IDXGIDevice> dxgiDevice;
  result = device_.As(&dxgiDevice);
  ComPtr<IInspectable> inspectable;
  if (SUCCEEDED(result)) result = api_.createDirect3DDevice(dxgiDevice.Get(), inspectable.GetAddressOf());
  if (SUCCEEDED(result)) {
    result = inspectable->QueryInterface(__uuidof(wgc::IDirect3DDevice),
                                         reinterpret_cast<void**>(direct3DDevice_.GetAddressOf()));
  }
  if (FAILED(result)) {
    LOG(ERROR) << "graphicscapture: no runtime Direct3D device: " << std::hex << result;
    return false;
  }
  ComPtr<wgc::IGraphicsCaptureItemInterop> interop;
  result = api_.getActivationFactory(wgc::kGraphicsCaptureItemClass, __uuidof(wgc::IGraphicsCaptureItemInterop),
                                     reinterpret_cast<void**>(interop.GetAddressOf()));
  if (SUCCEEDED(result)) {
    result = interop->CreateForWindow(window_, __uuidof(wgc::IGraphicsCaptureItem),
                                      reinterpret_cast<void**>(item_.GetAddressOf()));
  }
  if (FAILED(result) || !item_) {
    LOG(ERROR) << "graphicscapture: CreateForWindow failed: " << std::hex << result;
    return false;
  }
  result = item_->get_Size(&poolSize_);
  if (FAILED(result) || poolSize_.Width <= 0 || poolSize_.Height <= 0) {
    LOG(ERROR) << "graphicscapture: the capture item has no size: " << std::hex << result;
    return false;
  }
  ComPtr<wgc::IDirect3D11CaptureFramePoolStatics2> poolStatics;
  result = api_.getActivationFactory(wgc::kFramePoolClass, __uuidof(wgc::IDirect3D11CaptureFramePoolStatics2),
                                     reinterpret_cast<void**>(poolStatics.GetAddressOf()));
  if (SUCCEEDED(result)) {
    // Two buffers, since TakeNewestFrame still holds one frame while it asks for the next. The
    // BGRA format gives the 4 bytes per pixel that CopyContent counts on.
    result = poolStatics->CreateFreeThreaded(direct3DDevice_.Get(), wgc::kPixelFormatB8G8R8A8, 2, poolSize_,
                                             pool_.GetAddressOf());
  }
  if (SUCCEEDED(result)) result = pool_->CreateCaptureSession(item_.Get(), session_.GetAddressOf());
  if (FAILED(result) || !session_) {
    LOG(ERROR) << "graphicscapture: no frame pool or session: " << std::hex << result;
    return false;
  }
  // Set before StartCapture so that the first frame already obeys it. Its result is not checked: a
  // refusal does not stop the recording.
  ComPtr<wgc::IGraphicsCaptureSession2> session2;
  if (SUCCEEDED(session_.As(&session2))) {
    session2->put_IsCursorCaptureEnabled(params_.recordMouse ? 1 : 0);
  } else if (!params_.recordMouse) {
    LOG(INFO) << "graphicscapture: this system draws the pointer into the frames always";
  }
  result = session_->StartCapture();
  if (FAILED(result)) {
    LOG(ERROR) << "graphicscapture: StartCapture failed: " << std::hex << result;
    return false;
  }
  // Set last, so CaptureOnce never takes the pool's way with a session that is only partly made.
  sessionOpen_ = true;
  return true;
}

// The flag falls first, then the session is closed before the pool that feeds it, and the device
// is released after everything made from it. Running it twice does no harm, as the pointers are
// null by then.
void GraphicsCaptureCapturer::CloseSession() {
  sessionOpen_ = false;
  CloseObject(session_.Get());
  CloseObject(pool_.Get());
  staging_.Reset();
  session_.Reset();
  pool_.Reset();
  item_.Reset();
  direct3DDevice_.Reset();
  context_.Reset();
  device_.Reset();
}

int GraphicsCaptureCapturer::CaptureOnce() {
  if (!sessionOpen_) return PrintWindowCapturer::CaptureOnce();
  // Checked before the pool is asked: a window that is gone could otherwise pass for one that
  // merely has no new frame, and its last picture would be sent on and on.
  if (!IsWindow(window_)) {
    LOG(ERROR) << "graphicscapture: the recorded window was closed";
    return CaptureWindowClosed;
  }
  if (TakeNewestFrame() == 0) return 0;
  LOG(ERROR) << "graphicscapture: the frame pool failed; PrintWindow records window " << params_.window.id
             << " from here on";
  // From the next slot on, the test at the top leads straight to PrintWindow; this slot is
  // captured that way below, so it is not lost.
  CloseSession();
  return PrintWindowCapturer::CaptureOnce();
}

// Empties the pool and keeps the last frame. With A and B waiting, A is taken, then B is taken and
// A closed; the third call gives null, and B is copied and closed.
int GraphicsCaptureCapturer::TakeNewestFrame() {
  ComPtr<wgc::IDirect3D11CaptureFrame> newest;
  for (;;) {
    ComPtr<wgc::IDirect3D11CaptureFrame> next;
    const HRESULT result = pool_->TryGetNextFrame(next.GetAddressOf());
    if (FAILED(result)) {
      LOG(ERROR) << "graphicscapture: TryGetNextFrame failed: " << std::hex << result;
      CloseObject(newest.Get());
      return -1;
    }
    if (!next) break;
    // The older one goes back to the pool at once.
    CloseObject(newest.Get());
    newest = next;
  }
  if (!newest) return 0;
  const int result = CopyFrame(newest.Get());
  CloseObject(newest.Get());
  return result;
}

// Copies first and resizes the pool afterwards, while the frame is still open. A -1 from here
// makes CaptureOnce drop the session for good.
int GraphicsCaptureCapturer::CopyFrame(wgc::IDirect3D11CaptureFrame* frame) {
  wgc::SizeInt32 contentSize{};
  ComPtr<wgc::IDirect3DSurface> surface;
  ComPtr<wgc::IDirect3DDxgiInterfaceAccess> access;
  ComPtr<ID3D11Texture2D> texture;
  HRESULT result = frame->get_ContentSize(&contentSize);
  if (SUCCEEDED(result)) result = frame->get_Surface(surface.GetAddressOf());
  if (SUCCEEDED(result)) {
    result = surface->QueryInterface(__uuidof(wgc::IDirect3DDxgiInterfaceAccess),
                                     reinterpret_cast<void**>(access.GetAddressOf()));
  }
  if (SUCCEEDED(result)) {
    result = access->GetInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(texture.GetAddressOf()));
  }
  if (FAILED(result) || !texture) {
    LOG(ERROR) << "graphicscapture: the frame has no texture: " << std::hex << result;
    return -1;
  }
  D3D11_TEXTURE2D_DESC description{};
  texture->GetDesc(&description);
  // The window's content is the top-left part of the texture. A window
  // grown past the pool's buffers (they keep their size until Recreate
  // gives them the new one) sends the last picture again meanwhile.
  const bool fits = contentSize.Width > 0 && contentSize.Height > 0 &&
                    contentSize.Width <= static_cast<int>(description.Width) &&
                    contentSize.Height <= static_cast<int>(description.Height);
  if (fits && CopyContent(texture.Get(), description, contentSize.Width, contentSize.Height) != 0) return -1;
  if (contentSize.Width != poolSize_.Width || contentSize.Height != poolSize_.Height) {
    // An empty size keeps the pool as it is, for buffers of no size cannot be made.
    if (contentSize.Width > 0 && contentSize.Height > 0) {
      poolSize_ = contentSize;
      result = pool_->Recreate(direct3DDevice_.Get(), wgc::kPixelFormatB8G8R8A8, 2, poolSize_);
      if (FAILED(result)) {
        LOG(ERROR) << "graphicscapture: recreating the frame pool failed: " << std::hex << result;
        return -1;
      }
    }
  }
  return 0;
}

int GraphicsCaptureCapturer::CopyContent(ID3D11Texture2D* texture, const D3D11_TEXTURE2D_DESC& description, int width,
                                         int height) {
  HRESULT result = S_OK;
  D3D11_TEXTURE2D_DESC stagingDescription{};
  // The staging texture is kept between frames and compared with the texture's size, not the
  // content's, because CopyResource needs both textures to have equal dimensions.
  if (staging_) staging_->GetDesc(&stagingDescription);
  if (!staging_ || stagingDescription.Width != description.Width || stagingDescription.Height != description.Height) {
    staging_.Reset();
    // Starting from the frame's own description keeps its format, which CopyResource also needs to
    // match. Usage and flags are replaced, since a staging texture can be read by the CPU but not
    // bound to the pipeline.
    stagingDescription = description;
    stagingDescription.MipLevels = 1;
    stagingDescription.ArraySize = 1;
    stagingDescription.SampleDesc.Count = 1;
    stagingDescription.SampleDesc.Quality = 0;
    stagingDescription.Usage = D3D11_USAGE_STAGING;
    stagingDescription.BindFlags = 0;
    stagingDescription.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDescription.MiscFlags = 0;
    result = device_->CreateTexture2D(&stagingDescription, nullptr, staging_.GetAddressOf());
    if (FAILED(result)) {
      LOG(ERROR) << "graphicscapture: create staging texture failed: " << std::hex << result;
      return -1;
    }
  }
  context_->CopyResource(staging_.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag, Map blocks until the GPU has finished the copy queued above.
  result = context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(result)) {
    LOG(ERROR) << "graphicscapture: map staging texture failed: " << std::hex << result;
    return -1;
  }
  if (contentCanvas_.Resize(width, height)) {
    // Copied row by row because RowPitch may be larger than a row's pixels. At width 100 a row has
    // 400 bytes; with a pitch of 512, row 2 is read at offset 1024 and written at 800.
    for (int y = 0; y < height; ++y) {
      memcpy(contentCanvas_.bits() + static_cast<size_t>(y) * width * 4,
             static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch,
             static_cast<size_t>(width) * 4);
    }
  }
  // The pixels are in the canvas by now, so the texture is unmapped before the fitting, and is
  // free for the next CopyResource.
  context_->Unmap(staging_.Get(), 0);
  if (contentCanvas_.bits() != nullptr) FitIntoFrame(contentCanvas_, ScreenRect{0, 0, width, height});
  return 0;
}

// This asks only whether the system can capture at all. Whether this one window can be captured
// shows in Init, which has its own fallback.
std::unique_ptr<WindowCapturerInterface> CreateWindowCapturerWith(const GraphicsCaptureApi& api) {
  if (GraphicsCaptureAvailable(api)) {
    LOG(INFO) << "Windows.Graphics.Capture captures the window";
    return std::make_unique<GraphicsCaptureCapturer>(api);
  }
  LOG(INFO) << "PrintWindow captures the window";
  return std::make_unique<PrintWindowCapturer>();
}
