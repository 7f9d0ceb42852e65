#pragma once

// Test doubles of Direct3D 11 and DXGI for the desktop duplication
// capturer: a test program that links dxgidoubles.cpp gets this file's
// D3D11CreateDevice and CreateDXGIFactory1 instead of the system's (they
// are declared without dllimport, so the program's own definitions win),
// and with them adapters, outputs, duplications, textures and an immediate
// context that answer as a test scripts them. The doubles check the rules
// of desktop duplication as Microsoft documents them and write down every
// rule broken (Journal::faults): a frame acquired while one is held, a
// release without a frame, a desktop image read after its frame was
// released, a copy between textures of different sizes, a second
// duplication of one output, a device on another adapter than the output's,
// any call the doubles do not implement.
//
// Desktop images: picture n of an output is a texture of the output's
// scan-out size (width x height, before rotation) whose pixel (x, y) is
// Pixel(n, x, y); each mapped row is rowPadding bytes wider than the image,
// and the padding holds kPaddingWord.

#include <windows.h>
#include <dxgi1_6.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dxgidouble {

constexpr uint32_t kPaddingWord = 0x5a0badad;

struct PointerShape {
  UINT type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR;
  UINT width = 0;
  UINT height = 0;  // monochrome: AND rows and XOR rows, so twice the picture's
  UINT pitch = 0;
  std::vector<uint8_t> bits;
};

// One answer of AcquireNextFrame.
struct Frame {
  HRESULT result = S_OK;
  uint32_t picture = 0;  // a new desktop image of this number; 0: none (a pointer report alone)
  bool pointerReport = false;
  POINT pointerAt{};  // the pointer picture's top-left corner, output coordinates
  bool pointerVisible = true;
  int shape = -1;  // index into World::shapes of a new shape with this frame
};

struct Output {
  HMONITOR monitor = nullptr;
  RECT desktop{};  // DXGI_OUTPUT_DESC::DesktopCoordinates (the upright desktop)
  DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
  UINT width = 0;  // the desktop image as scanned out (before rotation)
  UINT height = 0;
  DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM;  // what DuplicateOutput hands out
  // What DuplicateOutput1 hands out when it is among the formats asked for;
  // otherwise B8G8R8A8_UNORM if that is (the system converts), else the
  // call fails with DXGI_ERROR_UNSUPPORTED.
  DXGI_FORMAT nativeFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
  // DuplicateOutput's answers in turn; S_OK after the last.
  std::vector<HRESULT> duplicateResults;
  // AcquireNextFrame's answers in turn, across duplications; after the
  // last, DXGI_ERROR_WAIT_TIMEOUT. A duplication that answered
  // DXGI_ERROR_ACCESS_LOST answers it again until it is released.
  std::vector<Frame> frames;
  int version = 1;  // the highest IDXGIOutputN it answers (1, 5 or 6)
  DXGI_COLOR_SPACE_TYPE colorSpace = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;  // IDXGIOutput6::GetDesc1
  // An HDR desktop: the SDR white level in scRGB units (0: an SDR
  // desktop). Its images in half floats hold each picture's sRGB colours
  // at that level; in BGRA they are clipped as the system clips them
  // (the scRGB value sRGB-encoded without bringing it down first).
  float sdrWhite = 0;
  // DuplicateOutput1 refuses (a process that is not per-monitor DPI aware).
  bool refuseDuplicateOutput1 = false;
};

struct Adapter {
  std::wstring name;
  std::vector<Output> outputs;
};

struct World {
  std::vector<Adapter> adapters;
  std::vector<PointerShape> shapes;
  UINT rowPadding = 64;
  // CreateDXGIFactory1 fails (a system without DXGI 1.1).
  bool noFactory = false;
};

// One call the capturer made, with its answer.
struct Event {
  int64_t at = 0;  // av_gettime_relative()
  std::string call;  // "D3D11CreateDevice", "DuplicateOutput", "DuplicateOutput1", "AcquireNextFrame", "ReleaseFrame"
  HRESULT result = S_OK;
  int adapter = -1;  // D3D11CreateDevice: the adapter asked for (-1: the default); DuplicateOutput: the output's
  int output = -1;
  uint32_t picture = 0;  // AcquireNextFrame: the new desktop image handed out
  int driverType = 0;
  std::vector<DXGI_FORMAT> formats;  // DuplicateOutput1's list
};

struct Journal {
  std::vector<Event> events;
  std::vector<std::string> faults;
  int liveObjects = 0;  // doubles not released yet
};

// Replaces the world and clears the journal.
void Install(const World& world);
Journal Read();
// The events of one call, in order.
std::vector<Event> Calls(const Journal& journal, const std::string& call);

// Pixel (x, y) of desktop image n, a BGRA word, in the texture's own
// (scan-out) orientation.
inline uint32_t Pixel(uint32_t picture, int x, int y) {
  return 0xff000000u | (picture & 0xffu) << 16 | static_cast<uint32_t>(y & 0xff) << 8 |
         static_cast<uint32_t>((x + 3 * (y >> 8) + 7 * (x >> 8)) & 0xff);
}

// BGRA word `bgra` as an HDR desktop with its SDR white at `white` shows
// it in an 8-bit image: its light `white` times as strong, clipped.
uint32_t ClippedPixel(uint32_t bgra, float white);

}  // namespace dxgidouble
