/*
 * Spells out the binary interface through which the capture code talks to the Windows Runtime:
 * value structs, abstract interfaces whose virtual functions stand for vtable slots, runtime class
 * names and interface ids. A class name leads to an activation factory; the factories give a
 * capture item for a window and a frame pool on a Direct3D device; the pool gives a session, and
 * each frame taken from it leads over its surface to a Direct3D 11 texture. There is no code here,
 * so order, parameter types and base class of each declaration are the contract: a change still
 * compiles but calls the wrong slot.
 */
#pragma once

// The few Windows Runtime interfaces of Windows.Graphics.Capture (Windows 10
// 1903 and later) that window recording uses, in their ABI form, with the
// interface ids of the Windows SDK's windows.graphics.capture.idl,
// windows.graphics.directx.direct3d11.idl, windows.foundation.idl and the
// interop headers windows.graphics.capture.interop.h and
// windows.graphics.directx.direct3d11.interop.h (mingw-w64 has none of
// them). Each table lists its methods in the IDL's order; only the slots
// called here are used, the others keep their places.

#include <windows.h>
#include <inspectable.h>

#include <cstdint>

namespace wgc {

// Passed by value to CreateFreeThreaded and Recreate, so its layout is part of those calls: two
// 32-bit integers, 8 bytes, width first.
struct SizeInt32 {
  int32_t Width;
  int32_t Height;
};

// One second is 10,000,000 units, so a frame interval at 60 per second is about 166,667.
struct TimeSpan {
  int64_t Duration;  // 100 ns units
};

// Handed out by an add_ method and given back by value to the matching remove_ method.
struct EventToken {
  int64_t value;
};

// Windows.Graphics.DirectX.DirectXPixelFormat: B8G8R8A8UIntNormalized is
// DXGI_FORMAT_B8G8R8A8_UNORM's value.
constexpr int32_t kPixelFormatB8G8R8A8 = 87;

struct MultisampleDescription {
  int32_t Count;
  int32_t Quality;
};

// The callee writes through a pointer to this, so it must match in full: five 32-bit integers in a
// row, 20 bytes with the nested pair.
struct SurfaceDescription {
  int32_t Format;
  int32_t Width;
  int32_t Height;
  MultisampleDescription MultisampleDescription;
};

// Windows.Foundation.IClosable
struct IClosable : public IInspectable {
  // IUnknown takes slots 0 to 2 and IInspectable 3 to 5, so the first method of an interface
  // derived from IInspectable sits in slot 6.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice
struct IDirect3DDevice : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DSurface
struct IDirect3DSurface : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Description(SurfaceDescription* value) = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDxgiInterfaceAccess (COM):
// the Direct3D 11 texture behind a surface.
struct IDirect3DDxgiInterfaceAccess : public IUnknown {
  // The base is IUnknown here, which puts this method in slot 3; deriving from IInspectable would
  // move it to slot 6. The object comes back with a reference the caller must release.
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureItem
struct IGraphicsCaptureItem : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  // OpenSession takes this as the pool's first size and gives up when either side is zero or
  // negative.
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
  // The handler is declared as a plain IUnknown pointer: any interface pointer has the same size,
  // so the slot's signature still holds.
  virtual HRESULT STDMETHODCALLTYPE add_Closed(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventToken token) = 0;
};

// IGraphicsCaptureItemInterop (COM), on the GraphicsCaptureItem class's
// activation factory.
struct IGraphicsCaptureItemInterop : public IUnknown {
  // `iid` names the interface wanted in `item`, and must match the type of the pointer that
  // receives it.
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid, void** item) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession
struct IGraphicsCaptureSession : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession2 (Windows 10 2004)
struct IGraphicsCaptureSession2 : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
  // `boolean` is the one-byte Windows type, so callers pass 1 or 0. The getter above must stay, as
  // it keeps this method in slot 7.
  virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSessionStatics, on the
// GraphicsCaptureSession class's activation factory.
struct IGraphicsCaptureSessionStatics : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* value) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFrame
struct IDirect3D11CaptureFrame : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) = 0;
  // May differ from the texture's size: after the window is resized, the pool's buffers keep their
  // old size until Recreate.
  virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFramePool
struct IDirect3D11CaptureFramePool : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, int32_t pixelFormat, int32_t numberOfBuffers,
                                             SizeInt32 size) = 0;
  // Success with a null frame means that none is waiting; TakeNewestFrame ends its loop on that.
  virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** frame) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                         IGraphicsCaptureSession** session) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFramePoolStatics2 (Windows 10
// 1903), on the Direct3D11CaptureFramePool class's activation factory.
struct IDirect3D11CaptureFramePoolStatics2 : public IInspectable {
  // A free-threaded pool needs no dispatcher queue on the thread that creates it, so frames can be
  // polled from a plain worker thread.
  virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device, int32_t pixelFormat,
                                                       int32_t numberOfBuffers, SizeInt32 size,
                                                       IDirect3D11CaptureFramePool** pool) = 0;
};

// The runtime classes whose activation factories are asked for.
constexpr const wchar_t kGraphicsCaptureItemClass[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";
constexpr const wchar_t kGraphicsCaptureSessionClass[] = L"Windows.Graphics.Capture.GraphicsCaptureSession";
constexpr const wchar_t kFramePoolClass[] = L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";

}  // namespace wgc

// These bind each id to its type so that __uuidof finds it. They stand outside the namespace
// because the macro specializes global templates. A wrong digit still compiles, but QueryInterface
// or the factory lookup then fails at run time.
__CRT_UUID_DECL(wgc::IClosable, 0x30d5a829, 0x7fa4, 0x4026, 0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e)
__CRT_UUID_DECL(wgc::IDirect3DDevice, 0xa37624ab, 0x8d5f, 0x4650, 0x9d, 0x3e, 0x9e, 0xae, 0x3d, 0x9b, 0xc6, 0x70)
__CRT_UUID_DECL(wgc::IDirect3DSurface, 0x0bf4a146, 0x13c1, 0x4694, 0xbe, 0xe3, 0x7a, 0xbf, 0x15, 0xea, 0xf5, 0x86)
__CRT_UUID_DECL(wgc::IDirect3DDxgiInterfaceAccess, 0xa9b3d012, 0x3df2, 0x4ee3, 0xb8, 0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3,
                0xc1)
__CRT_UUID_DECL(wgc::IGraphicsCaptureItem, 0x79c3f95b, 0x31f7, 0x4ec2, 0xa4, 0x64, 0x63, 0x2e, 0xf5, 0xd3, 0x07, 0x60)
__CRT_UUID_DECL(wgc::IGraphicsCaptureItemInterop, 0x3628e81b, 0x3cac, 0x4c60, 0xb7, 0xf4, 0x23, 0xce, 0x0e, 0x0c, 0x33,
                0x56)
__CRT_UUID_DECL(wgc::IGraphicsCaptureSession, 0x814e42a9, 0xf70f, 0x4ad7, 0x93, 0x9b, 0xfd, 0xdc, 0xc6, 0xeb, 0x88,
                0x0d)
__CRT_UUID_DECL(wgc::IGraphicsCaptureSession2, 0x2c39ae40, 0x7d2e, 0x5044, 0x80, 0x4e, 0x8b, 0x67, 0x99, 0xd4, 0xcf,
                0x9e)
__CRT_UUID_DECL(wgc::IGraphicsCaptureSessionStatics, 0x2224a540, 0x5974, 0x49aa, 0xb2, 0x32, 0x08, 0x82, 0x53, 0x6f,
                0x4c, 0xb5)
__CRT_UUID_DECL(wgc::IDirect3D11CaptureFrame, 0xfa50c623, 0x38da, 0x4b32, 0xac, 0xf3, 0xfa, 0x97, 0x34, 0xad, 0x80,
                0x0e)
__CRT_UUID_DECL(wgc::IDirect3D11CaptureFramePool, 0x24eb6d22, 0x1975, 0x422e, 0x82, 0xe7, 0x78, 0x0d, 0xbd, 0x8d, 0xdf,
                0x24)
__CRT_UUID_DECL(wgc::IDirect3D11CaptureFramePoolStatics2, 0x589b103f, 0x6bbc, 0x5df5, 0xa9, 0x91, 0x02, 0xe2, 0x8b,
                0x3b, 0x66, 0xd5)
