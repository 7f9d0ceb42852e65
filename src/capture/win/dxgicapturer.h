#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/capturearea.h"
#include "capture/pointereffects.h"
#include "capture/win/dxgipointer.h"
#include "capture/win/scrgbconverter.h"
#include "capture/windowcapturerinterface.h"

// Screen capture with DXGI desktop duplication on a Direct3D 11 device.
// At each slot of the frame-rate schedule the capture thread takes the
// desktop image the duplication holds (a new one when the desktop changed,
// else the last one again), copies it through a CPU-readable staging
// texture into the frame buffer (cropped to a region; parts of a region
// beyond the duplicated output are black), draws the pointer from the shape
// duplication reports, and hands the buffer to onFrame. A lost duplication
// is re-created on the same output at once, keeping the capture rectangle,
// and while that fails at every slot, the last picture repeated meanwhile:
// the secure desktop (UAC, lock screen) refuses it for as long as it is
// shown; any other refusal for 5 s ends the capture with
// onError(CaptureFailed).
//
// Threads: Init, Probe, Start, Stop, Deinit, CaptureFrame, CaptureImage and
// the destructor on the owner's thread; while the capture thread runs it
// alone touches the device, the duplication and the frame buffer, and
// CaptureFrame and CaptureImage are refused.
class DXGICapturer : public WindowCapturerInterface {
 public:
  DXGICapturer() : WindowCapturerInterface("duplication") {}
  ~DXGICapturer() override;
  DXGICapturer(const DXGICapturer&) = delete;
  DXGICapturer& operator=(const DXGICapturer&) = delete;

  bool Probe(MonitorHandle monitor) override;
  bool Init(const CaptureParams& newParams) override;
  // The current frame (frame size, the capture rectangle's) into dst.
  bool CaptureFrame(uint8_t* dst, int* width, int* height) override;
  // A still picture of the monitor through a duplication of its own,
  // closed again before returning (whatever this object held before is
  // closed too).
  StillImage CaptureImage(MonitorHandle monitor) override;
  // Stops the thread, closes the duplication and frees the frame buffer.
  void Deinit();

 private:
  template <typename T>
  using ComPtr = Microsoft::WRL::ComPtr<T>;

  // Opens the duplication of the monitor and sets up the frame
  // (Init's and CaptureImage's common part).
  bool InitDuplication(MonitorHandle monitor);
  // Device, output, duplication and staging texture; on failure everything
  // is released again and the reason logged.
  bool OpenDuplication(MonitorHandle monitor);
  void CloseDuplication();
  // The device on the adapter whose output shows the monitor, and that
  // output; false when no adapter has it (or DXGI 1.1 is missing).
  bool CreateDeviceForMonitor(MonitorHandle monitor, ComPtr<IDXGIOutput>* output);
  // The default adapter's device; FindOutput then searches its outputs.
  bool CreateDevice();
  bool FindOutput(MonitorHandle monitor, ComPtr<IDXGIOutput>* output);
  // Of the duplication's image, as it describes it; or of the given one.
  bool CreateStagingTexture();
  bool CreateStagingTexture(UINT width, UINT height, DXGI_FORMAT format);
  // The upright desktop the staging texture's image shows, in desktop
  // pixels: where the output lies, the image's size turned by the rotation.
  // Every size of the capture comes from here.
  ScreenRect UprightRect() const;
  // Which part of the capture rectangle the duplicated output shows.
  void UpdateArea();

  // Waits up to `timeout` ms for a desktop update. A new desktop image is
  // copied into the staging texture and the frame buffer, a pointer report
  // taken when the pointer is recorded. 0: update taken, 1: nothing new,
  // -1: the duplication failed.
  int AcquireFrame(UINT timeout);
  bool ReleaseFrame();
  int UpdatePointer(const DXGI_OUTDUPL_FRAME_INFO& info);
  // The staging texture's image into the frame buffer.
  bool CopyFrame();
  // A synchronous grab into the frame buffer (CaptureFrame, CaptureImage).
  bool GrabFrame();

  void CaptureLoop() override;
  // One attempt of the capture thread to make the duplication again; true
  // when it worked. Sets gaveUp_ when it has failed for too long for another
  // reason than the secure desktop.
  bool Reopen(int64_t now);

  CaptureParams params_;
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<IDXGIOutputDuplication> duplication_;
  DXGI_OUTPUT_DESC outputDesc_{};
  ComPtr<ID3D11Texture2D> stagingTexture_;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  DXGI_FORMAT textureFormat_ = DXGI_FORMAT_UNKNOWN;
  DXGI_MODE_ROTATION rotation_ = DXGI_MODE_ROTATION_IDENTITY;  // of the duplicated image
  std::vector<uint8_t> uprightBuffer_;                         // the turned part of a rotated output's image
  // An HDR desktop's image (scRGB half floats), turned into BGRA.
  ScRgbConverter scRgb_;
  std::vector<uint8_t> convertedBuffer_;
  bool accessDenied_ = false;  // the last DuplicateOutput was refused
  bool retrying_ = false;      // a repeated attempt: its failure is not logged again
  // Of the capture thread's attempts to make the duplication again.
  int attempts_ = 0;
  int deniedAttempts_ = 0;
  int64_t failingSince_ = -1;  // the first failure of the episode, not the secure desktop's
  bool gaveUp_ = false;
  bool haveImage_ = false;     // the staging texture holds a desktop image
  bool pointerDrawn_ = false;  // the frame buffer carries a pointer
  bool firstGrab_ = true;
  std::unique_ptr<uint8_t[]> frameBuffer_;
  int outputNumber_ = 0;
  PointerState pointer_;
  // Drawn under the pointer; presses from a MouseHook while the capture
  // thread runs.
  PointerEffects effects_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  CaptureArea area_;
};
