// The doubles are written against the C form of the COM interfaces
// (CINTERFACE): each object fills its interface's table of functions, the
// calls it answers with functions of their exact types and every other slot
// with a stub that writes the call down as a fault. The capturer, compiled
// against the C++ form, sees the same tables.
#define CINTERFACE
#include <windows.h>
#include <initguid.h>
#include <d3d11.h>
#include <dxgi1_6.h>

#include "dxgidoubles.h"

#include "capture/captureclock.h"
#include "capture/win/scrgbconverter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/time.h>
}

namespace dxgidouble {
namespace {

struct Object;

// One interface of an object: its table and the object it belongs to. An
// interface pointer points at a Face.
struct Face {
  const void* lpVtbl = nullptr;
  Object* owner = nullptr;
};

struct OutputState {
  size_t nextFrame = 0;
  size_t nextDuplicate = 0;
  bool duplicated = false;
  uint32_t picture = 0;  // the desktop image shown now
};

struct State {
  std::recursive_mutex lock;
  World world;
  Journal journal;
  std::vector<std::vector<OutputState>> outputs;
};

State& TheState() {
  static State* state = new State();  // outlives every double
  return *state;
}

using Lock = std::lock_guard<std::recursive_mutex>;

void Fault(const std::string& text) {
  Lock lock(TheState().lock);
  TheState().journal.faults.push_back(text);
}

void Note(Event event) {
  Lock lock(TheState().lock);
  event.at = CaptureClockNow();
  TheState().journal.events.push_back(std::move(event));
}

struct Object {
  explicit Object(const char* objectName) : name(objectName) {
    Lock lock(TheState().lock);
    ++TheState().journal.liveObjects;
  }
  virtual ~Object() {
    Lock lock(TheState().lock);
    --TheState().journal.liveObjects;
  }
  // The face answering iid, or null.
  virtual Face* Find(REFIID iid) = 0;

  std::string name;
  std::atomic<LONG> references{1};
};

Object* Owner(const void* pointer) { return pointer == nullptr ? nullptr : static_cast<const Face*>(pointer)->owner; }

template <typename T>
T* OwnerAs(const void* pointer) {
  return dynamic_cast<T*>(Owner(pointer));
}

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
  const LONG left = --object->references;
  if (left == 0) delete object;
  if (left < 0) Fault(object->name + " released once too often");
  return static_cast<ULONG>(std::max<LONG>(left, 0));
}

// Every slot of a table first gets a stub that reports its own number.
template <size_t N>
HRESULT STDMETHODCALLTYPE Unexpected(void* self) {
  Fault("call of slot " + std::to_string(N) + " of " + (self ? Owner(self)->name : std::string("?")) +
        ", which the doubles do not implement");
  return E_NOTIMPL;
}

using Stub = HRESULT(STDMETHODCALLTYPE*)(void*);

template <size_t... I>
constexpr std::array<Stub, sizeof...(I)> MakeStubs(std::index_sequence<I...>) {
  return {&Unexpected<I>...};
}

const auto kStubs = MakeStubs(std::make_index_sequence<128>());

// A table whose slots are all stubs but the three of IUnknown.
template <typename Table>
Table MakeTable() {
  static_assert(sizeof(Table) / sizeof(void*) <= 128, "a larger table than the stubs");
  Table table;
  for (size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i) {
    std::memcpy(reinterpret_cast<char*>(&table) + i * sizeof(void*), &kStubs[i], sizeof(void*));
  }
  table.QueryInterface = reinterpret_cast<decltype(table.QueryInterface)>(&QueryInterfaceOf);
  table.AddRef = reinterpret_cast<decltype(table.AddRef)>(&AddRefOf);
  table.Release = reinterpret_cast<decltype(table.Release)>(&ReleaseOf);
  return table;
}

template <typename Interface>
Interface* As(Face& face) {
  return reinterpret_cast<Interface*>(&face);
}

float SrgbToLinear(uint8_t value) {
  const float v = value / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

uint8_t LinearToSrgb(float linear) {
  linear = std::clamp(linear, 0.0f, 1.0f);
  const float v = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::lround(v * 255));
}

// A BGRA word's colours in scRGB at the given white, as R, G, B, A half
// floats.
void HalfFloatPixel(uint32_t bgra, float white, uint8_t* out) {
  const uint16_t rgba[4] = {
      ScRgbConverter::FloatToHalf(SrgbToLinear((bgra >> 16) & 0xff) * white),
      ScRgbConverter::FloatToHalf(SrgbToLinear((bgra >> 8) & 0xff) * white),
      ScRgbConverter::FloatToHalf(SrgbToLinear(bgra & 0xff) * white),
      ScRgbConverter::FloatToHalf(1.0f),
  };
  std::memcpy(out, rgba, 8);
}

UINT BytesPerPixel(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return 8;
    default:
      return 4;
  }
}

// ---- textures ----

struct Texture : Object {
  Texture(const D3D11_TEXTURE2D_DESC& textureDesc, UINT padding) : Object("ID3D11Texture2D"), desc(textureDesc) {
    static const ID3D11Texture2DVtbl textureTable = [] {
      ID3D11Texture2DVtbl t = MakeTable<ID3D11Texture2DVtbl>();
      t.GetDesc = &GetDesc;
      return t;
    }();
    static const IDXGIResourceVtbl resourceTable = MakeTable<IDXGIResourceVtbl>();
    texture.lpVtbl = &textureTable;
    texture.owner = this;
    resource.lpVtbl = &resourceTable;
    resource.owner = this;
    rowBytes = desc.Width * BytesPerPixel(desc.Format);
    pitch = rowBytes + padding;
    pixels.assign(static_cast<size_t>(pitch) * desc.Height, 0);
    for (UINT y = 0; y < desc.Height; ++y) {
      for (UINT x = rowBytes; x + 4 <= pitch; x += 4) std::memcpy(&pixels[y * pitch + x], &kPaddingWord, 4);
    }
  }

  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == IID_ID3D11DeviceChild || iid == IID_ID3D11Resource ||
        iid == IID_ID3D11Texture2D) {
      return &texture;
    }
    if (iid == IID_IDXGIObject || iid == IID_IDXGIDeviceSubObject || iid == IID_IDXGIResource) return &resource;
    return nullptr;
  }

  static void STDMETHODCALLTYPE GetDesc(ID3D11Texture2D* self, D3D11_TEXTURE2D_DESC* out) {
    *out = OwnerAs<Texture>(self)->desc;
  }

  Face texture;
  Face resource;
  D3D11_TEXTURE2D_DESC desc;
  UINT rowBytes = 0;
  UINT pitch = 0;
  std::vector<uint8_t> pixels;
  bool desktopImage = false;
  bool valid = true;  // a desktop image is valid until its frame is released
  bool mapped = false;
};

// ---- the immediate context ----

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

  static void STDMETHODCALLTYPE CopyResource(ID3D11DeviceContext*, ID3D11Resource* to, ID3D11Resource* from) {
    Texture* target = OwnerAs<Texture>(to);
    Texture* source = OwnerAs<Texture>(from);
    if (target == nullptr || source == nullptr) {
      Fault("CopyResource of something that is not a texture");
      return;
    }
    if (!source->valid) {
      Fault("CopyResource from a desktop image whose frame was released");
      return;
    }
    if (target->desc.Width != source->desc.Width || target->desc.Height != source->desc.Height ||
        target->desc.Format != source->desc.Format) {
      Fault("CopyResource between textures of different sizes or formats: " + std::to_string(source->desc.Width) +
            "x" + std::to_string(source->desc.Height) + " into " + std::to_string(target->desc.Width) + "x" +
            std::to_string(target->desc.Height));
      return;
    }
    for (UINT y = 0; y < source->desc.Height; ++y) {
      std::memcpy(&target->pixels[static_cast<size_t>(y) * target->pitch],
                  &source->pixels[static_cast<size_t>(y) * source->pitch], source->rowBytes);
    }
  }

  static HRESULT STDMETHODCALLTYPE Map(ID3D11DeviceContext*, ID3D11Resource* resource, UINT subresource,
                                      D3D11_MAP type, UINT, D3D11_MAPPED_SUBRESOURCE* out) {
    Texture* texture = OwnerAs<Texture>(resource);
    if (texture == nullptr || subresource != 0 || out == nullptr) {
      Fault("Map of something that is not a texture's first subresource");
      return E_INVALIDARG;
    }
    if (texture->desc.Usage != D3D11_USAGE_STAGING || !(texture->desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) ||
        (type != D3D11_MAP_READ && type != D3D11_MAP_READ_WRITE)) {
      Fault("Map for reading of a texture the CPU cannot read");
      return E_INVALIDARG;
    }
    if (texture->mapped) {
      Fault("Map of a texture mapped already");
      return E_INVALIDARG;
    }
    texture->mapped = true;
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

// ---- adapters, outputs, duplications ----

struct Device;

struct Adapter_ : Object {
  explicit Adapter_(int adapterIndex) : Object("IDXGIAdapter1"), index(adapterIndex) {
    static const IDXGIAdapter1Vtbl table = [] {
      IDXGIAdapter1Vtbl t = MakeTable<IDXGIAdapter1Vtbl>();
      t.EnumOutputs = &EnumOutputs;
      t.GetDesc = &GetDesc;
      t.GetDesc1 = &GetDesc1;
      return t;
    }();
    adapter.lpVtbl = &table;
    adapter.owner = this;
  }

  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == IID_IDXGIObject || iid == IID_IDXGIAdapter || iid == IID_IDXGIAdapter1) {
      return &adapter;
    }
    return nullptr;
  }

  static HRESULT STDMETHODCALLTYPE EnumOutputs(IDXGIAdapter1* self, UINT number, IDXGIOutput** out);

  static HRESULT STDMETHODCALLTYPE GetDesc(IDXGIAdapter1* self, DXGI_ADAPTER_DESC* out) {
    DXGI_ADAPTER_DESC1 desc1;
    GetDesc1(self, &desc1);
    *out = DXGI_ADAPTER_DESC{};
    std::memcpy(out->Description, desc1.Description, sizeof(out->Description));
    out->AdapterLuid = desc1.AdapterLuid;
    return S_OK;
  }

  static HRESULT STDMETHODCALLTYPE GetDesc1(IDXGIAdapter1* self, DXGI_ADAPTER_DESC1* out) {
    const int index = OwnerAs<Adapter_>(self)->index;
    Lock lock(TheState().lock);
    *out = DXGI_ADAPTER_DESC1{};
    const std::wstring& name = TheState().world.adapters[index].name;
    wcsncpy(out->Description, name.c_str(), 127);
    out->AdapterLuid.LowPart = static_cast<DWORD>(index + 1);
    return S_OK;
  }

  Face adapter;
  int index;
};

struct Duplication : Object {
  Duplication(int adapterIndex, int outputIndex, DXGI_FORMAT duplicatedFormat)
      : Object("IDXGIOutputDuplication"), adapter(adapterIndex), output(outputIndex), format(duplicatedFormat) {
    static const IDXGIOutputDuplicationVtbl table = [] {
      IDXGIOutputDuplicationVtbl t = MakeTable<IDXGIOutputDuplicationVtbl>();
      t.GetDesc = &GetDesc;
      t.AcquireNextFrame = &AcquireNextFrame;
      t.GetFramePointerShape = &GetFramePointerShape;
      t.ReleaseFrame = &ReleaseFrame;
      return t;
    }();
    duplication.lpVtbl = &table;
    duplication.owner = this;
  }

  ~Duplication() override {
    Lock lock(TheState().lock);
    if (held != nullptr) {
      held->valid = false;
      ReleaseOf(&held->texture);
    }
    if (static_cast<size_t>(adapter) < TheState().outputs.size() &&
        static_cast<size_t>(output) < TheState().outputs[adapter].size()) {
      TheState().outputs[adapter][output].duplicated = false;
    }
  }

  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == IID_IDXGIObject || iid == IID_IDXGIOutputDuplication) return &duplication;
    return nullptr;
  }

  const Output& Script() const { return TheState().world.adapters[adapter].outputs[output]; }
  OutputState& Runtime() const { return TheState().outputs[adapter][output]; }

  static void STDMETHODCALLTYPE GetDesc(IDXGIOutputDuplication* self, DXGI_OUTDUPL_DESC* out) {
    Duplication* d = OwnerAs<Duplication>(self);
    Lock lock(TheState().lock);
    const Output& script = d->Script();
    *out = DXGI_OUTDUPL_DESC{};
    out->ModeDesc.Width = script.width;
    out->ModeDesc.Height = script.height;
    out->ModeDesc.RefreshRate = DXGI_RATIONAL{60, 1};
    out->ModeDesc.Format = d->format;
    out->Rotation = script.rotation;
    out->DesktopImageInSystemMemory = FALSE;
  }

  static HRESULT STDMETHODCALLTYPE AcquireNextFrame(IDXGIOutputDuplication* self, UINT timeout,
                                                   DXGI_OUTDUPL_FRAME_INFO* info, IDXGIResource** resource) {
    Duplication* d = OwnerAs<Duplication>(self);
    Event event;
    event.call = "AcquireNextFrame";
    event.adapter = d->adapter;
    event.output = d->output;
    *resource = nullptr;
    *info = DXGI_OUTDUPL_FRAME_INFO{};
    Frame frame;
    {
      Lock lock(TheState().lock);
      if (d->held != nullptr) {
        Fault("AcquireNextFrame while a frame is held");
        event.result = DXGI_ERROR_INVALID_CALL;
        Note(event);
        return event.result;
      }
      if (d->lost) {
        event.result = DXGI_ERROR_ACCESS_LOST;
        Note(event);
        return event.result;
      }
      OutputState& runtime = d->Runtime();
      const std::vector<Frame>& frames = d->Script().frames;
      if (runtime.nextFrame >= frames.size()) {
        frame.result = DXGI_ERROR_WAIT_TIMEOUT;
      } else {
        frame = frames[runtime.nextFrame++];
      }
    }
    if (frame.result == DXGI_ERROR_WAIT_TIMEOUT) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<UINT>(timeout, 20)));
      event.result = frame.result;
      Note(event);
      return event.result;
    }
    Lock lock(TheState().lock);
    event.result = frame.result;
    if (FAILED(frame.result)) {
      if (frame.result == DXGI_ERROR_ACCESS_LOST) d->lost = true;
      Note(event);
      return event.result;
    }
    OutputState& runtime = d->Runtime();
    const Output& script = d->Script();
    const int64_t now = CaptureClockNow();
    if (frame.picture != 0) {
      runtime.picture = frame.picture;
      info->LastPresentTime.QuadPart = now;
      info->AccumulatedFrames = 1;
      event.picture = frame.picture;
    }
    if (frame.pointerReport || frame.shape >= 0) {
      info->LastMouseUpdateTime.QuadPart = now;
      info->PointerPosition.Position = frame.pointerAt;
      info->PointerPosition.Visible = frame.pointerVisible ? TRUE : FALSE;
    }
    if (frame.shape >= 0) {
      d->shape = frame.shape;
      info->PointerShapeBufferSize = static_cast<UINT>(TheState().world.shapes[frame.shape].bits.size());
    }
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = script.width;
    desc.Height = script.height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = d->format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    Texture* image = new Texture(desc, TheState().world.rowPadding);
    image->desktopImage = true;
    for (UINT y = 0; y < desc.Height; ++y) {
      for (UINT x = 0; x < desc.Width; ++x) {
        const uint32_t pixel = Pixel(runtime.picture, static_cast<int>(x), static_cast<int>(y));
        uint8_t* at = &image->pixels[static_cast<size_t>(y) * image->pitch + x * BytesPerPixel(desc.Format)];
        if (desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
          HalfFloatPixel(pixel, script.sdrWhite > 0 ? script.sdrWhite : 1.0f, at);
        } else if (script.sdrWhite > 0) {
          const uint32_t clipped = ClippedPixel(pixel, script.sdrWhite);
          std::memcpy(at, &clipped, 4);
        } else {
          std::memcpy(at, &pixel, 4);
        }
      }
    }
    // The duplication keeps a reference until the frame is released.
    AddRefOf(&image->texture);
    d->held = image;
    *resource = As<IDXGIResource>(image->resource);
    Note(event);
    return S_OK;
  }

  static HRESULT STDMETHODCALLTYPE GetFramePointerShape(IDXGIOutputDuplication* self, UINT size, void* buffer,
                                                       UINT* required, DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) {
    Duplication* d = OwnerAs<Duplication>(self);
    Lock lock(TheState().lock);
    if (d->held == nullptr) {
      Fault("GetFramePointerShape without a frame");
      return DXGI_ERROR_INVALID_CALL;
    }
    if (d->shape < 0) {
      Fault("GetFramePointerShape before any shape was reported");
      return DXGI_ERROR_INVALID_CALL;
    }
    const PointerShape& shape = TheState().world.shapes[d->shape];
    *required = static_cast<UINT>(shape.bits.size());
    if (size < shape.bits.size()) return DXGI_ERROR_MORE_DATA;
    std::memcpy(buffer, shape.bits.data(), shape.bits.size());
    *info = DXGI_OUTDUPL_POINTER_SHAPE_INFO{};
    info->Type = shape.type;
    info->Width = shape.width;
    info->Height = shape.height;
    info->Pitch = shape.pitch;
    return S_OK;
  }

  static HRESULT STDMETHODCALLTYPE ReleaseFrame(IDXGIOutputDuplication* self) {
    Duplication* d = OwnerAs<Duplication>(self);
    Event event;
    event.call = "ReleaseFrame";
    event.adapter = d->adapter;
    event.output = d->output;
    Lock lock(TheState().lock);
    if (d->held == nullptr) {
      Fault("ReleaseFrame without a frame");
      event.result = DXGI_ERROR_INVALID_CALL;
      Note(event);
      return event.result;
    }
    if (d->held->mapped) Fault("ReleaseFrame while the desktop image is mapped");
    d->held->valid = false;
    Texture* image = d->held;
    d->held = nullptr;
    ReleaseOf(&image->texture);
    Note(event);
    return S_OK;
  }

  Face duplication;
  int adapter;
  int output;
  DXGI_FORMAT format;
  bool lost = false;
  Texture* held = nullptr;
  int shape = -1;
};

struct Device : Object {
  explicit Device(int adapterIndex) : Object("ID3D11Device"), adapter(adapterIndex) {
    static const ID3D11DeviceVtbl deviceTable = [] {
      ID3D11DeviceVtbl t = MakeTable<ID3D11DeviceVtbl>();
      t.CreateTexture2D = &CreateTexture2D;
      t.GetImmediateContext = &GetImmediateContext;
      return t;
    }();
    static const IDXGIDeviceVtbl dxgiTable = [] {
      IDXGIDeviceVtbl t = MakeTable<IDXGIDeviceVtbl>();
      t.GetParent = &GetParent;
      t.GetAdapter = &GetAdapter;
      return t;
    }();
    device.lpVtbl = &deviceTable;
    device.owner = this;
    dxgi.lpVtbl = &dxgiTable;
    dxgi.owner = this;
    context = new Context();
  }
  ~Device() override { ReleaseOf(&context->context); }

  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == IID_ID3D11Device) return &device;
    if (iid == IID_IDXGIObject || iid == IID_IDXGIDevice) return &dxgi;
    return nullptr;
  }

  static HRESULT STDMETHODCALLTYPE CreateTexture2D(ID3D11Device* self, const D3D11_TEXTURE2D_DESC* desc,
                                                  const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D** out) {
    (void)self;
    if (desc->Width == 0 || desc->Height == 0) return E_INVALIDARG;
    Lock lock(TheState().lock);
    Texture* texture = new Texture(*desc, TheState().world.rowPadding);
    *out = As<ID3D11Texture2D>(texture->texture);
    return S_OK;
  }

  static void STDMETHODCALLTYPE GetImmediateContext(ID3D11Device* self, ID3D11DeviceContext** out) {
    Context* context = OwnerAs<Device>(self)->context;
    AddRefOf(&context->context);
    *out = As<ID3D11DeviceContext>(context->context);
  }

  static HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIDevice* self, IDXGIAdapter** out) {
    *out = As<IDXGIAdapter>((new Adapter_(OwnerAs<Device>(self)->adapter))->adapter);
    return S_OK;
  }

  static HRESULT STDMETHODCALLTYPE GetParent(IDXGIDevice* self, REFIID iid, void** out) {
    Adapter_* adapter = new Adapter_(OwnerAs<Device>(self)->adapter);
    const HRESULT hr = QueryInterfaceOf(&adapter->adapter, iid, out);
    ReleaseOf(&adapter->adapter);
    return hr;
  }

  Face device;
  Face dxgi;
  int adapter;
  Context* context = nullptr;
};

struct Output_ : Object {
  Output_(int adapterIndex, int outputIndex) : Object("IDXGIOutput"), adapter(adapterIndex), index(outputIndex) {
    static const IDXGIOutput6Vtbl table = [] {
      IDXGIOutput6Vtbl t = MakeTable<IDXGIOutput6Vtbl>();
      t.GetDesc = &GetDesc;
      t.DuplicateOutput = &DuplicateOutput;
      t.DuplicateOutput1 = &DuplicateOutput1;
      t.GetDesc1 = &GetDesc1;
      return t;
    }();
    output.lpVtbl = &table;
    output.owner = this;
  }

  const Output& Script() const { return TheState().world.adapters[adapter].outputs[index]; }

  Face* Find(REFIID iid) override {
    Lock lock(TheState().lock);
    const int version = Script().version;
    if (iid == IID_IUnknown || iid == IID_IDXGIObject || iid == IID_IDXGIOutput || iid == IID_IDXGIOutput1) {
      return &output;
    }
    if (version >= 5 && (iid == IID_IDXGIOutput2 || iid == IID_IDXGIOutput3 || iid == IID_IDXGIOutput4 ||
                         iid == IID_IDXGIOutput5)) {
      return &output;
    }
    if (version >= 6 && iid == IID_IDXGIOutput6) return &output;
    return nullptr;
  }

  static HRESULT STDMETHODCALLTYPE GetDesc(IDXGIOutput6* self, DXGI_OUTPUT_DESC* out) {
    Output_* o = OwnerAs<Output_>(self);
    Lock lock(TheState().lock);
    const Output& script = o->Script();
    *out = DXGI_OUTPUT_DESC{};
    swprintf(out->DeviceName, 32, L"\\\\.\\DISPLAY%d", o->adapter * 10 + o->index + 1);
    out->DesktopCoordinates = script.desktop;
    out->AttachedToDesktop = TRUE;
    out->Rotation = script.rotation;
    out->Monitor = script.monitor;
    return S_OK;
  }

  static HRESULT STDMETHODCALLTYPE GetDesc1(IDXGIOutput6* self, DXGI_OUTPUT_DESC1* out) {
    DXGI_OUTPUT_DESC desc;
    GetDesc(self, &desc);
    Output_* o = OwnerAs<Output_>(self);
    Lock lock(TheState().lock);
    const Output& script = o->Script();
    *out = DXGI_OUTPUT_DESC1{};
    std::memcpy(out->DeviceName, desc.DeviceName, sizeof(out->DeviceName));
    out->DesktopCoordinates = desc.DesktopCoordinates;
    out->AttachedToDesktop = desc.AttachedToDesktop;
    out->Rotation = desc.Rotation;
    out->Monitor = desc.Monitor;
    out->ColorSpace = script.colorSpace;
    out->BitsPerColor = script.colorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 ? 10 : 8;
    return S_OK;
  }

  // The common part of both DuplicateOutput calls; format is what the
  // duplication will hand out.
  static HRESULT Duplicate(Output_* o, IUnknown* deviceUnknown, DXGI_FORMAT format, IDXGIOutputDuplication** out,
                           Event event) {
    Lock lock(TheState().lock);
    *out = nullptr;
    event.adapter = o->adapter;
    event.output = o->index;
    Device* device = OwnerAs<Device>(deviceUnknown);
    OutputState& runtime = TheState().outputs[o->adapter][o->index];
    const Output& script = o->Script();
    if (device == nullptr) {
      Fault("DuplicateOutput without a device");
      event.result = E_INVALIDARG;
    } else if (device->adapter != o->adapter) {
      // The device must come from the adapter the output is connected to.
      event.result = E_INVALIDARG;
    } else if (runtime.nextDuplicate < script.duplicateResults.size() &&
               FAILED(script.duplicateResults[runtime.nextDuplicate])) {
      event.result = script.duplicateResults[runtime.nextDuplicate++];
    } else if (runtime.duplicated) {
      Fault("a second duplication of an output that has one");
      event.result = DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    } else {
      if (runtime.nextDuplicate < script.duplicateResults.size()) ++runtime.nextDuplicate;
      runtime.duplicated = true;
      *out = As<IDXGIOutputDuplication>((new Duplication(o->adapter, o->index, format))->duplication);
      event.result = S_OK;
    }
    const HRESULT result = event.result;
    Note(std::move(event));
    return result;
  }

  static HRESULT STDMETHODCALLTYPE DuplicateOutput(IDXGIOutput6* self, IUnknown* device,
                                                  IDXGIOutputDuplication** out) {
    Output_* o = OwnerAs<Output_>(self);
    Event event;
    event.call = "DuplicateOutput";
    DXGI_FORMAT format;
    {
      Lock lock(TheState().lock);
      format = o->Script().format;
    }
    return Duplicate(o, device, format, out, std::move(event));
  }

  static HRESULT STDMETHODCALLTYPE DuplicateOutput1(IDXGIOutput6* self, IUnknown* device, UINT flags, UINT count,
                                                   const DXGI_FORMAT* formats, IDXGIOutputDuplication** out) {
    Output_* o = OwnerAs<Output_>(self);
    Event event;
    event.call = "DuplicateOutput1";
    event.formats.assign(formats, formats + count);
    if (flags != 0) Fault("DuplicateOutput1 with flags");
    DXGI_FORMAT native;
    bool refuse;
    {
      Lock lock(TheState().lock);
      native = o->Script().nativeFormat;
      refuse = o->Script().refuseDuplicateOutput1;
    }
    if (refuse) {
      *out = nullptr;
      event.result = DXGI_ERROR_UNSUPPORTED;
      event.adapter = o->adapter;
      event.output = o->index;
      Note(std::move(event));
      return DXGI_ERROR_UNSUPPORTED;
    }
    const auto asked = [&](DXGI_FORMAT f) { return std::find(formats, formats + count, f) != formats + count; };
    DXGI_FORMAT format;
    if (asked(native)) {
      format = native;
    } else if (asked(DXGI_FORMAT_B8G8R8A8_UNORM)) {
      format = DXGI_FORMAT_B8G8R8A8_UNORM;
    } else {
      *out = nullptr;
      event.result = DXGI_ERROR_UNSUPPORTED;
      event.adapter = o->adapter;
      event.output = o->index;
      Note(std::move(event));
      return DXGI_ERROR_UNSUPPORTED;
    }
    return Duplicate(o, device, format, out, std::move(event));
  }

  Face output;
  int adapter;
  int index;
};

HRESULT STDMETHODCALLTYPE Adapter_::EnumOutputs(IDXGIAdapter1* self, UINT number, IDXGIOutput** out) {
  const int index = OwnerAs<Adapter_>(self)->index;
  Lock lock(TheState().lock);
  *out = nullptr;
  if (number >= TheState().world.adapters[index].outputs.size()) return DXGI_ERROR_NOT_FOUND;
  *out = As<IDXGIOutput>((new Output_(index, static_cast<int>(number)))->output);
  return S_OK;
}

struct Factory : Object {
  Factory() : Object("IDXGIFactory1") {
    static const IDXGIFactory1Vtbl table = [] {
      IDXGIFactory1Vtbl t = MakeTable<IDXGIFactory1Vtbl>();
      t.EnumAdapters = &EnumAdapters;
      t.EnumAdapters1 = &EnumAdapters1;
      return t;
    }();
    factory.lpVtbl = &table;
    factory.owner = this;
  }

  Face* Find(REFIID iid) override {
    if (iid == IID_IUnknown || iid == IID_IDXGIObject || iid == IID_IDXGIFactory || iid == IID_IDXGIFactory1) {
      return &factory;
    }
    return nullptr;
  }

  static HRESULT STDMETHODCALLTYPE EnumAdapters1(IDXGIFactory1*, UINT number, IDXGIAdapter1** out) {
    Lock lock(TheState().lock);
    *out = nullptr;
    if (number >= TheState().world.adapters.size()) return DXGI_ERROR_NOT_FOUND;
    *out = As<IDXGIAdapter1>((new Adapter_(static_cast<int>(number)))->adapter);
    return S_OK;
  }

  static HRESULT STDMETHODCALLTYPE EnumAdapters(IDXGIFactory1* self, UINT number, IDXGIAdapter** out) {
    return EnumAdapters1(self, number, reinterpret_cast<IDXGIAdapter1**>(out));
  }

  Face factory;
};

}  // namespace

uint32_t ClippedPixel(uint32_t bgra, float white) {
  uint32_t out = 0xff000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    out |= uint32_t(LinearToSrgb(SrgbToLinear((bgra >> shift) & 0xff) * white)) << shift;
  }
  return out;
}


void Install(const World& world) {
  State& state = TheState();
  Lock lock(state.lock);
  state.world = world;
  const int live = state.journal.liveObjects;
  state.journal = Journal{};
  state.journal.liveObjects = live;
  state.outputs.assign(world.adapters.size(), {});
  for (size_t i = 0; i < world.adapters.size(); ++i) state.outputs[i].resize(world.adapters[i].outputs.size());
}

Journal Read() {
  Lock lock(TheState().lock);
  return TheState().journal;
}

std::vector<Event> Calls(const Journal& journal, const std::string& call) {
  std::vector<Event> calls;
  for (const Event& event : journal.events) {
    if (event.call == call) calls.push_back(event);
  }
  return calls;
}

}  // namespace dxgidouble

using dxgidouble::Device;
using dxgidouble::Event;
using dxgidouble::Factory;
using dxgidouble::Lock;
using dxgidouble::Note;
using dxgidouble::OwnerAs;
using dxgidouble::TheState;

// The system's entry points, as the capturer calls them.
extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE, UINT,
                                            const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT,
                                            ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                            ID3D11DeviceContext** context) {
  Event event;
  event.call = "D3D11CreateDevice";
  event.driverType = driverType;
  int adapterIndex = 0;
  if (adapter != nullptr) {
    auto* fake = OwnerAs<dxgidouble::Adapter_>(adapter);
    event.adapter = adapterIndex = fake != nullptr ? fake->index : -2;
  }
  bool noAdapters;
  {
    Lock lock(TheState().lock);
    noAdapters = TheState().world.adapters.empty();
  }
  if (device != nullptr) *device = nullptr;
  if (context != nullptr) *context = nullptr;
  // An adapter goes with D3D_DRIVER_TYPE_UNKNOWN, and only with it.
  if ((adapter != nullptr) != (driverType == D3D_DRIVER_TYPE_UNKNOWN) || adapterIndex < 0) {
    event.result = E_INVALIDARG;
  } else if (noAdapters) {
    event.result = DXGI_ERROR_UNSUPPORTED;
  } else {
    event.result = S_OK;
  }
  const HRESULT result = event.result;
  Note(std::move(event));
  if (FAILED(result)) return result;
  if (level != nullptr) *level = levelCount > 0 ? levels[0] : D3D_FEATURE_LEVEL_11_0;
  auto* created = new Device(adapterIndex);
  if (context != nullptr) Device::GetImmediateContext(reinterpret_cast<ID3D11Device*>(&created->device), context);
  if (device == nullptr) {
    dxgidouble::ReleaseOf(&created->device);
    return S_FALSE;
  }
  *device = reinterpret_cast<ID3D11Device*>(&created->device);
  return S_OK;
}

extern "C" HRESULT WINAPI CreateDXGIFactory1(REFIID iid, void** out) {
  {
    Lock lock(TheState().lock);
    if (TheState().world.noFactory) return E_FAIL;
  }
  auto* factory = new Factory();
  const HRESULT hr = dxgidouble::QueryInterfaceOf(&factory->factory, iid, out);
  dxgidouble::ReleaseOf(&factory->factory);
  return hr;
}
