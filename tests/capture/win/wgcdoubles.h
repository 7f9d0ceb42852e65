#pragma once

// Test doubles of Windows.Graphics.Capture and of the Direct3D 11 pieces it
// hands frames in: GraphicsCaptureApi entry points (Api()) whose factories,
// capture items, free-threaded frame pools, sessions, frames, surfaces,
// devices, contexts and textures answer as a test scripts them. Frames
// arrive when the test says so (Arrive), into a pool of the two buffers
// the capturer asked for: a frame that finds both taken is dropped, as the
// system drops it. The doubles write down every call that matters
// (Journal::calls) and every rule of the API broken (Journal::faults): a
// frame used after it was closed, a closed pool asked for frames, a
// texture mapped twice, a copy between textures of different sizes, a
// format other than BGRA, a second StartCapture, any slot the doubles do
// not implement.
//
// A frame's texture has the pool's size; its top-left part of the frame's
// content size shows the quadrant pattern of wintestsupport.h
// (PatternColourAt) with the top-left quadrant in the frame's own colour,
// and the rest of the texture is magenta.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/win/graphicscaptureapi.h"

namespace wgcdouble {

constexpr uint32_t kMagenta = 0xff00ff;

struct Script {
  HRESULT createDevice = S_OK;     // the Direct3D 11 device
  bool captureClasses = true;      // false: no factory of the capture classes (REGDB_E_CLASSNOTREG)
  bool supported = true;           // GraphicsCaptureSession.IsSupported
  HRESULT createForWindow = S_OK;  // IGraphicsCaptureItemInterop::CreateForWindow
  int itemWidth = 320;             // the capture item's size
  int itemHeight = 240;
  bool session2 = true;  // the session answers IGraphicsCaptureSession2 (Windows 10 2004)
};

struct FrameContent {
  int width = 0;  // the window's content size this frame
  int height = 0;
  uint32_t topLeft = 0xffffff;  // the top-left quadrant's colour, 0xRRGGBB
};

struct Journal {
  std::vector<std::string> calls;
  std::vector<std::string> faults;
  int liveObjects = 0;        // doubles not released yet
  int framesOutstanding = 0;  // frames handed out and not closed
  int framesDropped = 0;      // arrivals that found both buffers taken
};

// Replaces the script, empties the pool's queue and clears the journal.
void Install(const Script& script);
GraphicsCaptureApi Api();
// A frame arrives in the pool; false when it was dropped.
bool Arrive(const FrameContent& content);
// TryGetNextFrame answers `result` from now on.
void FailPool(HRESULT result);
Journal Read();
bool Called(const Journal& journal, const std::string& call);

// 0xRRGGBB of the texture pixel (x, y) of a frame with this content.
uint32_t TexturePixel(const FrameContent& content, int x, int y);

}  // namespace wgcdouble
