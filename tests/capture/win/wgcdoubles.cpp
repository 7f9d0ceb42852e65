// The doubles are written against the C form of the COM interfaces
// (CINTERFACE), as the DXGI doubles are: each object fills its tables of
// functions, the calls it answers with functions of their exact types and
// every other slot with a stub that writes the call down as a fault. The
// runtime interfaces have no C form in mingw-w64: their tables are arrays
// of slots filled by the slot numbers of graphicscaptureabi.h.
#define CINTERFACE
#include <windows.h>
#include <initguid.h>
#include <d3d11.h>
#include <dxgi.h>

#include "wgcdoubles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "wintestsupport.h"

namespace wgcdouble {
namespace {

// The runtime interfaces' ids (graphicscaptureabi.h).
constexpr GUID kIClosable = {0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};
constexpr GUID kIInspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
constexpr GUID kIDirect3DDevice = {0xa37624ab, 0x8d5f, 0x4650, {0x9d, 0x3e, 0x9e, 0xae, 0x3d, 0x9b, 0xc6, 0x70}};
constexpr GUID kIDirect3DSurface = {0x0bf4a146, 0x13c1, 0x4694, {0xbe, 0xe3, 0x7a, 0xbf, 0x15, 0xea, 0xf5, 0x86}};
constexpr GUID kIDxgiInterfaceAccess = {0xa9b3d012, 0x3df2, 0x4ee3, {0xb8, 0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1}};
constexpr GUID kIItem = {0x79c3f95b, 0x31f7, 0x4ec2, {0xa4, 0x64, 0x63, 0x2e, 0xf5, 0xd3, 0x07, 0x60}};
constexpr GUID kIItemInterop = {0x3628e81b, 0x3cac, 0x4c60, {0xb7, 0xf4, 0x23, 0xce, 0x0e, 0x0c, 0x33, 0x56}};
constexpr GUID kISession = {0x814e42a9, 0xf70f, 0x4ad7, {0x93, 0x9b, 0xfd, 0xdc, 0xc6, 0xeb, 0x88, 0x0d}};
constexpr GUID kISession2 = {0x2c39ae40, 0x7d2e, 0x5044, {0x80, 0x4e, 0x8b, 0x67, 0x99, 0xd4, 0xcf, 0x9e}};
constexpr GUID kISessionStatics = {0x2224a540, 0x5974, 0x49aa, {0xb2, 0x32, 0x08, 0x82, 0x53, 0x6f, 0x4c, 0xb5}};
constexpr GUID kIFrame = {0xfa50c623, 0x38da, 0x4b32, {0xac, 0xf3, 0xfa, 0x97, 0x34, 0xad, 0x80, 0x0e}};
constexpr GUID kIPool = {0x24eb6d22, 0x1975, 0x422e, {0x82, 0xe7, 0x78, 0x0d, 0xbd, 0x8d, 0xdf, 0x24}};
constexpr GUID kIPoolStatics2 = {0x589b103f, 0x6bbc, 0x5df5, {0xa9, 0x91, 0x02, 0xe2, 0x8b, 0x3b, 0x66, 0xd5}};

// Spare bytes at the end of each texture row, so that the pitch differs from width * 4. A reader
// that takes the rows for tightly packed gets sheared pixels instead of passing by luck.
constexpr UINT kRowPadding = 64;
constexpr uint32_t kPaddingWord = 0x5a0badad;

// Passed by value and written through out pointers across the runtime interfaces, so it must keep
// the layout of two 32-bit integers, width first.
struct Size {
  int32_t width;
  int32_t height;
};

struct Object;

// What an interface pointer of a double points at. lpVtbl must stay the first member, because COM
// callers read the table's address from the start of the object. owner leads from any face back to
// the one object behind it, so an object with several interfaces has one face for each and a
// single reference count.
struct Face {
  const void* lpVtbl = nullptr;
  Object* owner = nullptr;
};

// Everything the doubles and the test share. The lock is recursive because functions that hold it
// call others that take it again: Recreate calls Note, and TryGetNextFrame constructs a Frame,
// which counts itself.
struct State {
  std::recursive_mutex lock;
  Script script;
  Journal journal;
  std::deque<std::pair<FrameContent, Size>> queue;  // arrived frames not taken, with their texture size
  // Size given by the last CreateFreeThreaded or Recreate; Arrive stamps it on each frame it
  // queues.
  Size poolSize{0, 0};
  bool poolOpen = false;
  // While this is a failure code, TryGetNextFrame returns it and leaves the queue alone.
  HRESULT poolFailure = S_OK;
};

State& TheState() {
  static State* state = new State();  // outlives every double
  return *state;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Writes a misuse down instead of stopping the program: most callers carry on after it, so the
// test sees the fault in the journal along with what followed. May be called with or without the
// lock held.
void Fault(const std::string& text) {
  Lock lock(TheState().lock);
  TheState().journal.faults.push_back(text);
}

void Note(const std::string& call) {
  Lock lock(TheState().lock);
  TheState().journal.calls.push_back(call);
}

std::string SizeText(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// Base of every double. It is born with one reference, which belongs to whoever receives the
// pointer, and it counts itself in liveObjects, so a reference never released shows up as a count
// that does not return to its old value.
struct Object {
  explicit Object(const char* objectName) : name(objectName) {
    Lock lock(TheState().lock);
    ++TheState().journal.liveObjects;
  }
  virtual ~Object() {
    Lock lock(TheState().lock);
    --TheState().journal.liveObjects;
  }
  // The face for this interface id, or null. It must not add a reference, since QueryInterfaceOf
  // does that. IID_IUnknown has to give the same face each time, as COM compares objects by that
  // pointer.
  virtual Face* Find(REFIID iid) = 0;

  std::string name;
  std::atomic<LONG> references{1};
};

Object* Owner(const void* pointer) { return pointer == nullptr ? nullptr : static_cast<const Face*>(pointer)->owner; }

// The double behind an interface pointer, or null when the pointer is null or belongs to a double
// of another kind, which is how the callers notice a wrong argument. The pointer must come from a
// double: owner is read straight from the memory it points at.
template <typename T>
T* OwnerAs(const void* pointer) {
  return dynamic_cast<T*>(Owner(pointer));
}

// One function serves every table, because it reaches the object through the face. The result is
// stored even when it is null, as COM wants the out pointer cleared on E_NOINTERFACE.
HRESULT STDMETHODCALLTYPE QueryInterfaceOf(void* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  Face* face = Owner(self)->Find(iid);
  *out = face;
  if (face == nullptr) return E_NOINTERFACE;
  ++Owner(self)->references;
  return S_OK;
}

ULONG STDMETHODCALLTYPE AddRefOf(void* self) { return static_cast<ULONG>(++Owner(self)->references); }

ULONG STDMETHODCALLTYPE ReleaseOf(void* self) {
  Object* object = Owner(self);
  if (object == nullptr) return 0;
  // The result of the decrement is kept rather than read again, so only one caller sees zero: when
  // two threads release the last two references, one gets 1 and the other 0 and deletes.
  const LONG left = --object->references;
  if (left == 0) delete object;
  if (left < 0) Fault(object->name + " released once too often");
  return static_cast<ULONG>(std::max<LONG>(left, 0));
}

// Each slot number gets its own instance, which is how the fault can name the slot called. The
// real method may take more arguments than self; that does no harm where the caller cleans up the
// stack, as on 64-bit Windows.
template <size_t N>
HRESULT STDMETHODCALLTYPE Unexpected(void* self) {
  Fault("call of slot " + std::to_string(N) + " of " + (self ? Owner(self)->name : std::string("?")) +
        ", which the doubles do not implement");
  return E_NOTIMPL;
}

using Stub = HRESULT(STDMETHODCALLTYPE*)(void*);

// Expands the index sequence into the addresses of Unexpected<0>, Unexpected<1> and so on, so that
// the position in the array is the slot number reported.
template <size_t... I>
constexpr std::array<Stub, sizeof...(I)> MakeStubs(std::index_sequence<I...>) {
  return {&Unexpected<I>...};
}

const auto kStubs = MakeStubs(std::make_index_sequence<128>());

// A COM table (a C struct of function pointers) of stubs but IUnknown's.
template <typename Table>
Table MakeTable() {
  // A COM table in C form holds nothing but function pointers, so its size divided by the size of
  // a pointer is its number of slots. The check keeps the loop below within kStubs.
  static_assert(sizeof(Table) / sizeof(void*) <= 128, "a larger table than the stubs");
  Table table;
  for (size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i) {
    // The slots have many different function types, so the stub's address is copied in as bytes
    // rather than assigned member by member.
    std::memcpy(reinterpret_cast<char*>(&table) + i * sizeof(void*), &kStubs[i], sizeof(void*));
  }
  table.QueryInterface = reinterpret_cast<decltype(table.QueryInterface)>(&QueryInterfaceOf);
  table.AddRef = reinterpret_cast<decltype(table.AddRef)>(&AddRefOf);
  table.Release = reinterpret_cast<decltype(table.Release)>(&ReleaseOf);
  return table;
}

// A runtime interface's table: slots by number (0-2 IUnknown, 3-5
// IInspectable, then the interface's methods).
struct Slots {
  // Slot numbers passed to MakeSlots must be below 16; the highest in use is 10,
  // CreateCaptureSession of the pool.
  std::array<const void*, 16> slot;
};

template <typename Fn>
const void* SlotOf(Fn fn) {
  return reinterpret_cast<const void*>(fn);
}

// Fills a table in three layers: stubs, then IUnknown, then the given methods, so whatever is not
// listed is reported as a fault when called. Methods of a runtime interface start at slot 6;
// interfaces derived directly from IUnknown, such as the item interop, start at slot 3.
Slots MakeSlots(std::initializer_list<std::pair<size_t, const void*>> methods) {
  Slots table;
  for (size_t i = 0; i < table.slot.size(); ++i) table.slot[i] = reinterpret_cast<const void*>(kStubs[i]);
  table.slot[0] = SlotOf(&QueryInterfaceOf);
  table.slot[1] = SlotOf(&AddRefOf);
  table.slot[2] = SlotOf(&ReleaseOf);
  for (const auto& method : methods) table.slot[method.first] = method.second;
  return table;
}

// Valid because a Face begins with the table pointer, just as an interface struct in C form does.
// No reference is added.
template <typename Interface>
Interface* As(Face& face) {
  return reinterpret_cast<Interface*>(&face);
}

// ---- Direct3D 11 ----

struct Texture : Object {
  explicit Texture(const D3D11_TEXTURE2D_DESC& textureDesc) : Object("ID3D11Texture2D"), desc(textureDesc) {
    // One table serves all textures; it is static because the faces keep only its address.
    static const ID3D11Texture2DVtbl table = [] {
      ID3D11Texture2DVtbl t = MakeTable<ID3D11Texture2DVtbl>();
      t.GetDesc = &GetDesc;
      return t;
    }();
    texture.lpVtbl = &table;
    texture.owner = this;
    // A texture 100 pixels wide has a pitch of 100 * 4 + 64 = 464 bytes.
    pitch = desc.Width * 4 + kRowPadding;
    pixels.assign(static_cast<size_t>(pitch) * desc.Height, 0);
    for (UINT y = 0; y < desc.Height; ++y) {
      // Marks the padding, so that padding taken for pixels does not look like plain black. At
      // width 100 this writes 16 words, at bytes 400 to 460 of the row.
      for (UINT x = desc.Width * 4; x + 4 <= pitch; x += 4) std::memcpy(&pixels[y * pitch + x], &kPaddingWord, 4);
    }
  }

  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == IID_ID3D11DeviceChild || iid == IID_ID3D11Resource ||
        iid == IID_ID3D11Texture2D) {
      return &texture;
    }
    return nullptr;
  }

  static void STDMETHODCALLTYPE GetDesc(ID3D11Texture2D* self, D3D11_TEXTURE2D_DESC* out) {
    *out = OwnerAs<Texture>(self)->desc;
  }

  Face texture;
  D3D11_TEXTURE2D_DESC desc;
  UINT pitch = 0;
  std::vector<uint8_t> pixels;
  // Set by Map and cleared by Unmap, so that a second Map, a stray Unmap or a copy into a mapped
  // texture can be reported.
  bool mapped = false;
};

struct Context : Object {
  Context() : Object("ID3D11DeviceContext") {
    static const ID3D11DeviceContextVtbl table = [] {
      ID3D11DeviceContextVtbl t = MakeTable<ID3D11DeviceContextVtbl>();
      t.CopyResource = &CopyResource;
      t.Map = &Map;
      t.Unmap = &Unmap;
      return t;
    }();
    context.lpVtbl = &table;
    context.owner = this;
  }

  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == IID_ID3D11DeviceChild || iid == IID_ID3D11DeviceContext) return &context;
    return nullptr;
  }

  // Copies at once, with no queue of commands, so the target holds the pixels when the call
  // returns.
  static void STDMETHODCALLTYPE CopyResource(ID3D11DeviceContext*, ID3D11Resource* to, ID3D11Resource* from) {
    Texture* target = OwnerAs<Texture>(to);
    Texture* source = OwnerAs<Texture>(from);
    if (target == nullptr || source == nullptr) {
      Fault("CopyResource of something that is not a texture");
      return;
    }
    // CopyResource neither scales nor converts, so a mismatch is a fault and nothing is copied. It
    // also guards the loop below, which relies on both textures having the same rows.
    if (target->desc.Width != source->desc.Width || target->desc.Height != source->desc.Height ||
        target->desc.Format != source->desc.Format) {
      Fault("CopyResource between textures of different sizes or formats");
      return;
    }
    if (target->mapped) Fault("CopyResource into a mapped texture");
    // Only the pixel bytes of each row are copied; the target keeps its own padding words.
    for (UINT y = 0; y < source->desc.Height; ++y) {
      std::memcpy(&target->pixels[static_cast<size_t>(y) * target->pitch],
                  &source->pixels[static_cast<size_t>(y) * source->pitch], source->desc.Width * 4);
    }
  }

  static HRESULT STDMETHODCALLTYPE Map(ID3D11DeviceContext*, ID3D11Resource* resource, UINT subresource, D3D11_MAP type,
                                       UINT, D3D11_MAPPED_SUBRESOURCE* out) {
    Texture* texture = OwnerAs<Texture>(resource);
    if (texture == nullptr || subresource != 0 || out == nullptr) {
      Fault("Map of something that is not a texture's first subresource");
      return E_INVALIDARG;
    }
    // As in Direct3D, only a staging texture created with CPU read access can be mapped for
    // reading. Frame textures have default usage, so their pixels must first be copied to a
    // staging texture.
    if (texture->desc.Usage != D3D11_USAGE_STAGING || !(texture->desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) ||
        type != D3D11_MAP_READ) {
      Fault("Map for reading of a texture the CPU cannot read");
      return E_INVALIDARG;
    }
    if (texture->mapped) {
      Fault("Map of a texture mapped already");
      return E_INVALIDARG;
    }
    texture->mapped = true;
    // Hands out the texture's own memory, not a copy; the vector is not resized after
    // construction, so the address stays good for the texture's life. The caller must step from
    // row to row by RowPitch, as the padding is included.
    out->pData = texture->pixels.data();
    out->RowPitch = texture->pitch;
    out->DepthPitch = texture->pitch * texture->desc.Height;
    return S_OK;
  }

  static void STDMETHODCALLTYPE Unmap(ID3D11DeviceContext*, ID3D11Resource* resource, UINT) {
    Texture* texture = OwnerAs<Texture>(resource);
    if (texture == nullptr || !texture->mapped) {
      Fault("Unmap of a texture not mapped");
      return;
    }
    texture->mapped = false;
  }

  Face context;
};

struct Device : Object {
  Device() : Object("ID3D11Device") {
    static const ID3D11DeviceVtbl deviceTable = [] {
      ID3D11DeviceVtbl t = MakeTable<ID3D11DeviceVtbl>();
      t.CreateTexture2D = &CreateTexture2D;
      return t;
    }();
    // Every slot beyond IUnknown is a stub: this face is there to be passed to
    // CreateRuntimeDevice, which finds the Device through its owner.
    static const IDXGIDeviceVtbl dxgiTable = MakeTable<IDXGIDeviceVtbl>();
    device.lpVtbl = &deviceTable;
    device.owner = this;
    dxgi.lpVtbl = &dxgiTable;
    dxgi.owner = this;
  }

  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == IID_ID3D11Device) return &device;
    if (iid == IID_IDXGIObject || iid == IID_IDXGIDevice) return &dxgi;
    return nullptr;
  }

  // A size of zero is refused without a fault. The new texture's first reference goes to the
  // caller.
  static HRESULT STDMETHODCALLTYPE CreateTexture2D(ID3D11Device*, const D3D11_TEXTURE2D_DESC* desc,
                                                   const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D** out) {
    if (desc->Width == 0 || desc->Height == 0) return E_INVALIDARG;
    Texture* texture = new Texture(*desc);
    *out = As<ID3D11Texture2D>(texture->texture);
    return S_OK;
  }

  Face device;
  Face dxgi;
};

// ---- Windows.Graphics.Capture ----

// IDirect3DDevice and IClosable.
struct RuntimeDevice : Object {
  RuntimeDevice() : Object("IDirect3DDevice") {
    static const Slots deviceTable = MakeSlots({});
    // Close is slot 6, the first after IInspectable, in the IClosable table of each double that
    // has one.
    static const Slots closableTable = MakeSlots({{6, SlotOf(&Close)}});
    device.lpVtbl = &deviceTable;
    device.owner = this;
    closable.lpVtbl = &closableTable;
    closable.owner = this;
  }
  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == kIInspectable || iid == kIDirect3DDevice) return &device;
    if (iid == kIClosable) return &closable;
    return nullptr;
  }
  static HRESULT STDMETHODCALLTYPE Close(void*) { return S_OK; }

  Face device;
  Face closable;
};

// IDirect3DSurface and IDirect3DDxgiInterfaceAccess of one frame's texture.
struct Surface : Object {
  // Takes over one reference to the texture, which the caller must have added beforehand; the
  // destructor gives it back. The texture therefore survives the frame for as long as a surface is
  // held.
  explicit Surface(Texture* frameTexture) : Object("IDirect3DSurface"), texture(frameTexture) {
    static const Slots surfaceTable = MakeSlots({});
    // This interface derives directly from IUnknown, so its only method is slot 3 and not 6.
    static const Slots accessTable = MakeSlots({{3, SlotOf(&GetInterface)}});
    surface.lpVtbl = &surfaceTable;
    surface.owner = this;
    access.lpVtbl = &accessTable;
    access.owner = this;
  }
  ~Surface() override { ReleaseOf(&texture->texture); }
  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == kIInspectable || iid == kIDirect3DSurface) return &surface;
    if (iid == kIDxgiInterfaceAccess) return &access;
    return nullptr;
  }
  static HRESULT STDMETHODCALLTYPE GetInterface(void* self, REFIID iid, void** out) {
    Surface* surface = OwnerAs<Surface>(self);
    if (iid != IID_ID3D11Texture2D) {
      Fault("GetInterface of a surface for something other than ID3D11Texture2D");
      return E_NOINTERFACE;
    }
    // The caller gets a reference of its own. With the frame and the surface still alive, the
    // texture then stands at three.
    AddRefOf(&surface->texture->texture);
    *out = &surface->texture->texture;
    return S_OK;
  }

  Face surface;
  Face access;
  Texture* texture;
};

// Builds its texture when the frame is taken from the pool, not when it arrives. The texture has
// the pool's size, the content its own, and TexturePixel decides what shows where the two differ.
struct Frame : Object {
  Frame(const FrameContent& frameContent, Size textureSize) : Object("IDirect3D11CaptureFrame"), content(frameContent) {
    static const Slots frameTable =
        MakeSlots({{6, SlotOf(&GetSurface)}, {7, SlotOf(&GetTime)}, {8, SlotOf(&GetContentSize)}});
    static const Slots closableTable = MakeSlots({{6, SlotOf(&Close)}});
    frame.lpVtbl = &frameTable;
    frame.owner = this;
    closable.lpVtbl = &closableTable;
    closable.owner = this;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(textureSize.width);
    desc.Height = static_cast<UINT>(textureSize.height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    texture = new Texture(desc);
    for (int y = 0; y < textureSize.height; ++y) {
      for (int x = 0; x < textureSize.width; ++x) {
        // Alpha is forced to opaque. On a little-endian machine the word 0xAARRGGBB lies in memory
        // as B, G, R, A, which is the order of the texture's format.
        const uint32_t bgra = 0xff000000u | TexturePixel(content, x, y);
        std::memcpy(&texture->pixels[static_cast<size_t>(y) * texture->pitch + x * 4], &bgra, 4);
      }
    }
    Lock lock(TheState().lock);
    // Counts against the two frames Arrive allows until the frame is closed.
    ++TheState().journal.framesOutstanding;
  }
  ~Frame() override {
    // A frame released without Close still gives up its place in the pool; the flag keeps one that
    // was closed from being counted down twice.
    if (!closed) Close(&closable);
    ReleaseOf(&texture->texture);
  }
  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == kIInspectable || iid == kIFrame) return &frame;
    if (iid == kIClosable) return &closable;
    return nullptr;
  }
  static HRESULT STDMETHODCALLTYPE GetSurface(void* self, void** out) {
    Frame* frame = OwnerAs<Frame>(self);
    // The fault is recorded, but a surface is still handed out, so the caller runs on.
    if (frame->closed) Fault("get_Surface of a closed frame");
    // This reference is for the Surface, which releases it in its destructor; without it the
    // texture would be freed while the frame still uses it.
    AddRefOf(&frame->texture->texture);
    Surface* surface = new Surface(frame->texture);
    *out = &surface->surface;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE GetTime(void*, int64_t* out) {
    *out = 0;
    return S_OK;
  }
  // Gives the size of the content, not of the texture. When a window grows from 200x100 to
  // 300x200, the next frame reports 300x200 in a texture still 200x100, which tells the capturer
  // to recreate the pool.
  static HRESULT STDMETHODCALLTYPE GetContentSize(void* self, Size* out) {
    Frame* frame = OwnerAs<Frame>(self);
    if (frame->closed) Fault("get_ContentSize of a closed frame");
    *out = Size{frame->content.width, frame->content.height};
    return S_OK;
  }
  // Closing again is harmless and is not counted. The texture stays until the last reference to it
  // goes, so a surface obtained earlier can still be read.
  static HRESULT STDMETHODCALLTYPE Close(void* self) {
    Frame* frame = OwnerAs<Frame>(self);
    if (frame->closed) return S_OK;
    frame->closed = true;
    Lock lock(TheState().lock);
    --TheState().journal.framesOutstanding;
    return S_OK;
  }

  Face frame;
  Face closable;
  FrameContent content;
  Texture* texture = nullptr;
  bool closed = false;
};

struct Item : Object {
  Item() : Object("IGraphicsCaptureItem") {
    // The size is slot 7; slot 6 stays a stub, so a call of it is reported.
    static const Slots table = MakeSlots({{7, SlotOf(&GetSize)}});
    item.lpVtbl = &table;
    item.owner = this;
  }
  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == kIInspectable || iid == kIItem) return &item;
    return nullptr;
  }
  static HRESULT STDMETHODCALLTYPE GetSize(void*, Size* out) {
    // Read from the script at each call, so a new Install changes the size an existing item
    // reports.
    Lock lock(TheState().lock);
    *out = Size{TheState().script.itemWidth, TheState().script.itemHeight};
    return S_OK;
  }
  Face item;
};

struct Session : Object {
  Session() : Object("IGraphicsCaptureSession") {
    static const Slots sessionTable = MakeSlots({{6, SlotOf(&StartCapture)}});
    // Slot 7 is the setter of the cursor property; its getter in slot 6 stays a stub.
    static const Slots session2Table = MakeSlots({{7, SlotOf(&PutCursor)}});
    static const Slots closableTable = MakeSlots({{6, SlotOf(&Close)}});
    session.lpVtbl = &sessionTable;
    session.owner = this;
    session2.lpVtbl = &session2Table;
    session2.owner = this;
    closable.lpVtbl = &closableTable;
    closable.owner = this;
  }
  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == kIInspectable || iid == kISession) return &session;
    if (iid == kIClosable) return &closable;
    Lock lock(TheState().lock);
    // Offered only when the script says so, which lets a test play a system whose sessions cannot
    // switch the cursor off.
    if (iid == kISession2 && TheState().script.session2) return &session2;
    return nullptr;
  }
  // Wrong calls are faulted but still noted and answered with success, so the journal shows every
  // attempt in order.
  static HRESULT STDMETHODCALLTYPE StartCapture(void* self) {
    Session* session = OwnerAs<Session>(self);
    if (session->started) Fault("StartCapture of a session started already");
    if (session->closed) Fault("StartCapture of a closed session");
    session->started = true;
    Note("StartCapture");
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE PutCursor(void*, boolean value) {
    Note(std::string("IsCursorCaptureEnabled ") + (value ? "1" : "0"));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE Close(void* self) {
    OwnerAs<Session>(self)->closed = true;
    Note("Close session");
    return S_OK;
  }
  Face session;
  Face session2;
  Face closable;
  // Serves only to report a second StartCapture; Arrive goes by the pool alone and does not ask
  // whether a session runs.
  bool started = false;
  bool closed = false;
};

// Keeps no state of its own: size, queue and open flag live in State, where Arrive can reach them
// without a pointer to the pool. That works because only one pool may be open at a time.
struct Pool : Object {
  Pool() : Object("IDirect3D11CaptureFramePool") {
    static const Slots poolTable =
        MakeSlots({{6, SlotOf(&Recreate)}, {7, SlotOf(&TryGetNextFrame)}, {10, SlotOf(&CreateCaptureSession)}});
    static const Slots closableTable = MakeSlots({{6, SlotOf(&Close)}});
    pool.lpVtbl = &poolTable;
    pool.owner = this;
    closable.lpVtbl = &closableTable;
    closable.owner = this;
  }
  ~Pool() override {
    Lock lock(TheState().lock);
    TheState().poolOpen = false;
    TheState().queue.clear();
  }
  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == kIInspectable || iid == kIPool) return &pool;
    if (iid == kIClosable) return &closable;
    return nullptr;
  }
  static HRESULT STDMETHODCALLTYPE Recreate(void*, void* device, int32_t format, int32_t buffers, Size size) {
    if (OwnerAs<RuntimeDevice>(device) == nullptr) Fault("Recreate with something that is not the runtime device");
    // 87 is DXGI_FORMAT_B8G8R8A8_UNORM, the format in which Frame creates its textures.
    if (format != 87) Fault("Recreate in a format other than BGRA");
    Lock lock(TheState().lock);
    if (!TheState().poolOpen) Fault("Recreate of a closed pool");
    TheState().poolSize = size;
    // Frames waiting in the old size are thrown away; frames already taken keep their textures and
    // still count as outstanding.
    TheState().queue.clear();
    Note("Recreate " + SizeText(size) + " " + std::to_string(buffers));
    return S_OK;
  }
  // Checks in order: a closed pool, a failure set by FailPool, an empty queue. An empty queue is
  // no error: the result is S_OK with a null frame, so callers must test the pointer as well.
  static HRESULT STDMETHODCALLTYPE TryGetNextFrame(void*, void** out) {
    *out = nullptr;
    Lock lock(TheState().lock);
    State& state = TheState();
    if (!state.poolOpen) {
      Fault("TryGetNextFrame of a closed pool");
      return static_cast<HRESULT>(0x80000013);  // RO_E_CLOSED
    }
    if (FAILED(state.poolFailure)) return state.poolFailure;
    if (state.queue.empty()) return S_OK;
    // The frame leaves the queue and becomes outstanding under one lock, so Arrive sees the same
    // total before and after: one queued and none taken turns into none queued and one taken.
    Frame* frame = new Frame(state.queue.front().first, state.queue.front().second);
    state.queue.pop_front();
    *out = &frame->frame;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE CreateCaptureSession(void*, void* item, void** out) {
    if (OwnerAs<Item>(item) == nullptr) Fault("CreateCaptureSession for something that is not the item");
    Note("CreateCaptureSession");
    *out = &(new Session())->session;
    return S_OK;
  }
  // Drops the waiting frames. Frames already taken stay usable and outstanding until they are
  // closed themselves.
  static HRESULT STDMETHODCALLTYPE Close(void*) {
    Lock lock(TheState().lock);
    TheState().poolOpen = false;
    TheState().queue.clear();
    Note("Close pool");
    return S_OK;
  }
  Face pool;
  Face closable;
};

struct PoolStatics : Object {
  PoolStatics() : Object("IDirect3D11CaptureFramePoolStatics2") {
    static const Slots table = MakeSlots({{6, SlotOf(&CreateFreeThreaded)}});
    statics.lpVtbl = &table;
    statics.owner = this;
  }
  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == kIInspectable || iid == kIPoolStatics2) return &statics;
    return nullptr;
  }
  static HRESULT STDMETHODCALLTYPE CreateFreeThreaded(void*, void* device, int32_t format, int32_t buffers, Size size,
                                                      void** out) {
    if (OwnerAs<RuntimeDevice>(device) == nullptr) Fault("CreateFreeThreaded with something not the runtime device");
    if (format != 87) Fault("CreateFreeThreaded in a format other than BGRA");
    Lock lock(TheState().lock);
    // Recorded only; the new pool then takes over the shared size and queue.
    if (TheState().poolOpen) Fault("a second frame pool while one is open");
    TheState().poolOpen = true;
    TheState().poolSize = size;
    TheState().queue.clear();
    // The note carries size and buffer count, such as "CreateFreeThreaded 640x480 2", and a test
    // must give exactly this text to Called. The buffer count is used for nothing else.
    Note("CreateFreeThreaded " + SizeText(size) + " " + std::to_string(buffers));
    *out = &(new Pool())->pool;
    return S_OK;
  }
  Face statics;
};

struct SessionStatics : Object {
  SessionStatics() : Object("IGraphicsCaptureSessionStatics") {
    static const Slots table = MakeSlots({{6, SlotOf(&IsSupported)}});
    statics.lpVtbl = &table;
    statics.owner = this;
  }
  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == kIInspectable || iid == kISessionStatics) return &statics;
    return nullptr;
  }
  static HRESULT STDMETHODCALLTYPE IsSupported(void*, boolean* out) {
    Lock lock(TheState().lock);
    *out = TheState().script.supported ? 1 : 0;
    return S_OK;
  }
  Face statics;
};

struct ItemInterop : Object {
  ItemInterop() : Object("IGraphicsCaptureItemInterop") {
    static const Slots table = MakeSlots({{3, SlotOf(&CreateForWindow)}});
    interop.lpVtbl = &table;
    interop.owner = this;
  }
  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == kIItemInterop) return &interop;
    return nullptr;
  }
  static HRESULT STDMETHODCALLTYPE CreateForWindow(void*, HWND window, REFIID iid, void** out) {
    *out = nullptr;
    // Noted before any check, so attempts that fail are in the journal too.
    Note("CreateForWindow");
    if (iid != kIItem) Fault("CreateForWindow for something other than IGraphicsCaptureItem");
    // The window must really exist, even though no pixel of it is read. The scripted failure comes
    // after this check, so it is seen only for a live window.
    if (!IsWindow(window)) return E_INVALIDARG;
    Lock lock(TheState().lock);
    if (FAILED(TheState().script.createForWindow)) return TheState().script.createForWindow;
    *out = &(new Item())->item;
    return S_OK;
  }
  Face interop;
};

// Stands in for the lookup of a runtime class. Class name and interface id must both match; any
// other pair is a fault. Each call makes a new factory, whose one reference the caller must
// release.
HRESULT WINAPI ActivationFactory(const wchar_t* className, REFIID iid, void** out) {
  *out = nullptr;
  {
    Lock lock(TheState().lock);
    // Plays a system that lacks the capture classes; this is an expected answer, so no fault is
    // recorded.
    if (!TheState().script.captureClasses) return REGDB_E_CLASSNOTREG;
  }
  const std::wstring name(className);
  if (name == L"Windows.Graphics.Capture.GraphicsCaptureItem" && iid == kIItemInterop) {
    *out = &(new ItemInterop())->interop;
  } else if (name == L"Windows.Graphics.Capture.GraphicsCaptureSession" && iid == kISessionStatics) {
    *out = &(new SessionStatics())->statics;
  } else if (name == L"Windows.Graphics.Capture.Direct3D11CaptureFramePool" && iid == kIPoolStatics2) {
    *out = &(new PoolStatics())->statics;
  } else {
    Fault("an activation factory the doubles do not have");
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Expects the IDXGIDevice face of a Device double, got by QueryInterface from the ID3D11Device.
// The runtime device keeps no reference to it.
HRESULT WINAPI CreateRuntimeDevice(IDXGIDevice* device, IInspectable** out) {
  if (OwnerAs<Device>(device) == nullptr) Fault("CreateDirect3D11DeviceFromDXGIDevice of another device");
  *out = reinterpret_cast<IInspectable*>(&(new RuntimeDevice())->device);
  return S_OK;
}

// On a scripted failure both out pointers are left unwritten. On success the caller owns one
// reference to each object, and neither object holds the other.
HRESULT WINAPI CreateDevice(ID3D11Device** device, ID3D11DeviceContext** context) {
  {
    Lock lock(TheState().lock);
    if (FAILED(TheState().script.createDevice)) return TheState().script.createDevice;
  }
  *device = As<ID3D11Device>((new Device())->device);
  *context = As<ID3D11DeviceContext>((new Context())->context);
  return S_OK;
}

}  // namespace

// Starts a test with a fresh script and journal. Whether a pool is open, and its size, are left as
// they are.
void Install(const Script& script) {
  State& state = TheState();
  Lock lock(state.lock);
  state.script = script;
  // The two counts outlive the reset because objects still alive will count themselves down later:
  // with three left over, a count restarted at 0 would end at -3.
  const int live = state.journal.liveObjects;
  const int outstanding = state.journal.framesOutstanding;
  state.journal = Journal{};
  state.journal.liveObjects = live;
  state.journal.framesOutstanding = outstanding;
  state.queue.clear();
  state.poolFailure = S_OK;
}

GraphicsCaptureApi Api() {
  GraphicsCaptureApi api;
  api.getActivationFactory = &ActivationFactory;
  api.createDirect3DDevice = &CreateRuntimeDevice;
  api.createD3D11Device = &CreateDevice;
  return api;
}

// Plays the arrival of a frame; true when it was queued. Without an open pool it returns false and
// does not count a drop.
bool Arrive(const FrameContent& content) {
  Lock lock(TheState().lock);
  State& state = TheState();
  if (!state.poolOpen) return false;
  // The pool has room for two frames, waiting and taken-but-unclosed together. With one held by
  // the capturer and one queued, the next is dropped, so a capturer that does not close its frames
  // soon gets no more.
  if (state.journal.framesOutstanding + static_cast<int>(state.queue.size()) >= 2) {
    ++state.journal.framesDropped;
    return false;
  }
  state.queue.emplace_back(content, state.poolSize);
  return true;
}

// The failure lasts until it is set to S_OK here or by Install; frames can still arrive meanwhile.
void FailPool(HRESULT result) {
  Lock lock(TheState().lock);
  TheState().poolFailure = result;
}

// Returns a copy made under the lock, so a test can look at it while other threads go on calling
// the doubles.
Journal Read() {
  Lock lock(TheState().lock);
  return TheState().journal;
}

// Compares whole notes, arguments included: "Recreate" alone does not match "Recreate 640x480 2".
bool Called(const Journal& journal, const std::string& call) {
  return std::find(journal.calls.begin(), journal.calls.end(), call) != journal.calls.end();
}

// Colour the texture has at this point, without alpha. Frame paints with it, so a test that calls
// it gets the very values it should find. Inside the content, the red part of the pattern takes
// content.topLeft instead, which lets frames be told apart.
uint32_t TexturePixel(const FrameContent& content, int x, int y) {
  // Texture beyond the content is magenta, so a capturer that copies too much shows it: with
  // content 100 wide in a texture of 120, columns 100 to 119 are magenta.
  if (x >= content.width || y >= content.height) return kMagenta;
  const uint32_t colour = PatternColourAt(x, y, content.width, content.height);
  return colour == kRed ? content.topLeft : colour;
}

}  // namespace wgcdouble
