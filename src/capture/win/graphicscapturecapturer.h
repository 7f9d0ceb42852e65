#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>

#include "capture/win/graphicscaptureabi.h"
#include "capture/win/graphicscaptureapi.h"
#include "capture/win/printwindowcapturer.h"

// Records one window through Windows.Graphics.Capture (Windows 10 1903 and
// later): a capture item for the window, a free-threaded frame pool of two
// BGRA buffers and a capture session; each frame slot takes the newest
// frame the pool holds, copies its texture through a staging texture and
// fits the window's content into the recording's size as PrintWindow's
// frames are fitted (a slot without a new frame sends the last picture
// again). The system draws the pointer where it can be told to
// (IsCursorCaptureEnabled, Windows 10 2004); on 1903 it always draws it.
//
// Where the session cannot be made for this window at Init (no Direct3D
// device, the item refused), or the pool fails while recording (the
// device was lost), PrintWindow records the window instead, with a log
// line. A closed window ends the capture with onError(CaptureWindowClosed).
class GraphicsCaptureCapturer : public PrintWindowCapturer {
 public:
  explicit GraphicsCaptureCapturer(const GraphicsCaptureApi& api);
  ~GraphicsCaptureCapturer() override;

  bool Init(const CaptureParams& newParams) override;
  void Deinit() override;
  // Whether the frames come through Windows.Graphics.Capture now (false:
  // PrintWindow).
  bool UsesGraphicsCapture() const { return sessionOpen_; }

 private:
  template <typename T>
  using ComPtr = Microsoft::WRL::ComPtr<T>;

  bool OpenSession();
  void CloseSession();
  int CaptureOnce() override;
  // The newest frame's content into the frame canvas: 0 (also when no
  // frame came), -1 when the pool failed.
  int TakeNewestFrame();
  int CopyFrame(wgc::IDirect3D11CaptureFrame* frame);
  // The top-left width x height of the frame's texture into the frame
  // canvas, through the staging texture: 0, or -1 when Direct3D failed.
  int CopyContent(ID3D11Texture2D* texture, const D3D11_TEXTURE2D_DESC& description, int width, int height);

  GraphicsCaptureApi api_;
  std::atomic<bool> sessionOpen_{false};
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<wgc::IDirect3DDevice> direct3DDevice_;
  ComPtr<wgc::IGraphicsCaptureItem> item_;
  ComPtr<wgc::IDirect3D11CaptureFramePool> pool_;
  ComPtr<wgc::IGraphicsCaptureSession> session_;
  ComPtr<ID3D11Texture2D> staging_;
  wgc::SizeInt32 poolSize_{};
  DibCanvas contentCanvas_;  // the newest frame's content, at its own size
};

// The window capturer for this system: Windows.Graphics.Capture where `api`
// has it and it works, else PrintWindow; logs which.
std::unique_ptr<WindowCapturerInterface> CreateWindowCapturerWith(const GraphicsCaptureApi& api);
