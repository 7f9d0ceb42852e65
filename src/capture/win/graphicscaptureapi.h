#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>
#include <inspectable.h>

// The system entry points Windows.Graphics.Capture needs, looked up at run
// time (combase.dll and d3d11.dll of Windows 10; a system without them
// still runs the program): a capturer is given them, so that a test can
// hand in doubles instead.
struct GraphicsCaptureApi {
  // RoGetActivationFactory for a runtime class by name.
  HRESULT(WINAPI* getActivationFactory)(const wchar_t* className, REFIID iid, void** factory) = nullptr;
  // CreateDirect3D11DeviceFromDXGIDevice.
  HRESULT(WINAPI* createDirect3DDevice)(IDXGIDevice* device, IInspectable** direct3DDevice) = nullptr;
  // A hardware Direct3D 11 device with BGRA support, falling back to WARP.
  HRESULT(WINAPI* createD3D11Device)(ID3D11Device** device, ID3D11DeviceContext** context) = nullptr;

  bool Complete() const {
    return getActivationFactory != nullptr && createDirect3DDevice != nullptr && createD3D11Device != nullptr;
  }
};

// This system's entry points; incomplete where the system lacks them. The
// first call also keeps the process's multithreaded apartment up, which
// the free-threaded capture objects live in.
GraphicsCaptureApi SystemGraphicsCaptureApi();

// Whether this system records windows through Windows.Graphics.Capture:
// the entry points are there, GraphicsCaptureSession.IsSupported says yes
// and the capture item's interop factory answers.
bool GraphicsCaptureAvailable(const GraphicsCaptureApi& api);
