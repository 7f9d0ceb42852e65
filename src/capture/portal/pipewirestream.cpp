#include "capture/portal/pipewirestream.h"

#include <glog/logging.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

// Room for a pointer picture of up to 256 x 256 pixels in the metadata.
constexpr int kCursorMetaSize = static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + 256 * 256 * 4;

StreamPixelOrder ToPixelOrder(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
      return StreamPixelOrder::BGRx;
    case SPA_VIDEO_FORMAT_BGRA:
      return StreamPixelOrder::BGRA;
    case SPA_VIDEO_FORMAT_RGBx:
      return StreamPixelOrder::RGBx;
    case SPA_VIDEO_FORMAT_RGBA:
      return StreamPixelOrder::RGBA;
    default:
      return StreamPixelOrder::Unknown;
  }
}

const spa_pod* BuildFormat(spa_pod_builder* builder) {
  spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
  spa_rectangle minSize = SPA_RECTANGLE(1, 1);
  spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
  spa_fraction defaultRate = SPA_FRACTION(0, 1);
  spa_fraction minRate = SPA_FRACTION(0, 1);
  spa_fraction maxRate = SPA_FRACTION(1000, 1);
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
}

void EnsurePipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

struct PipeWireStream::Callbacks {
  spa_hook streamHook{};
  spa_hook coreHook{};
  spa_hook registryHook{};
  pw_stream_events streamEvents{};
  pw_core_events coreEvents{};
  pw_registry_events registryEvents{};
};

PipeWireStream::PipeWireStream() = default;

PipeWireStream::~PipeWireStream() { Close(); }

bool PipeWireStream::Open(int fd, uint32_t target, bool cursorMeta) {
  EnsurePipeWire();
  wantCursor_ = cursorMeta;
  node_ = target;
  callbacks_ = std::make_unique<Callbacks>();
  loop_.reset(pw_thread_loop_new("quillon-screencast", nullptr));
  if (loop_) context_.reset(pw_context_new(pw_thread_loop_get_loop(loop_.get()), nullptr, 0));
  if (!context_ || pw_thread_loop_start(loop_.get()) < 0) {
    LOG(ERROR) << "pipewire loop cannot be set up";
    close(fd);
    Close();
    return false;
  }
  pw_thread_loop_lock(loop_.get());
  core_.reset(pw_context_connect_fd(context_.get(), fd, nullptr, 0));
  if (!core_) {
    pw_thread_loop_unlock(loop_.get());
    LOG(ERROR) << "pipewire remote cannot be reached: " << strerror(errno);
    Close();
    return false;
  }
  callbacks_->coreEvents.version = PW_VERSION_CORE_EVENTS;
  callbacks_->coreEvents.error = &PipeWireStream::HandleCoreError;
  pw_core_add_listener(core_.get(), &callbacks_->coreHook, &callbacks_->coreEvents, this);
  // The portal stops a cast by removing its node; the stream itself only
  // pauses then.
  registry_ = pw_core_get_registry(core_.get(), PW_VERSION_REGISTRY, 0);
  if (registry_ != nullptr) {
    callbacks_->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    callbacks_->registryEvents.global_remove = &PipeWireStream::HandleGlobalRemove;
    pw_registry_add_listener(registry_, &callbacks_->registryHook, &callbacks_->registryEvents, this);
  }
  stream_.reset(pw_stream_new(core_.get(), "quillon screen",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
  callbacks_->streamEvents.version = PW_VERSION_STREAM_EVENTS;
  callbacks_->streamEvents.state_changed = [](void* data, pw_stream_state old, pw_stream_state state,
                                              const char* error) { HandleState(data, old, state, error); };
  callbacks_->streamEvents.param_changed = &PipeWireStream::HandleParam;
  callbacks_->streamEvents.process = &PipeWireStream::HandleProcess;
  pw_stream_add_listener(stream_.get(), &callbacks_->streamHook, &callbacks_->streamEvents, this);
  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const spa_pod* params[] = {BuildFormat(&builder)};
  const int result = pw_stream_connect(
      stream_.get(), PW_DIRECTION_INPUT, node_,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  pw_thread_loop_unlock(loop_.get());
  if (result < 0) {
    LOG(ERROR) << "pipewire stream cannot connect to node " << node_ << ": " << spa_strerror(result);
    Close();
    return false;
  }
  LOG(INFO) << "pipewire stream connects to node " << node_;
  return true;
}

void PipeWireStream::Close() {
  // From here on the callbacks run on this thread, and the stream's end is
  // no failure.
  if (loop_) pw_thread_loop_stop(loop_.get());
  closing_ = true;
  stream_.reset();
  if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  registry_ = nullptr;
  core_.reset();
  context_.reset();
  loop_.reset();
  callbacks_.reset();
}

bool PipeWireStream::WaitForFormat(int64_t timeout, int* width, int* height) {
  std::unique_lock<std::mutex> lock(shared_.lock);
  shared_.changed.wait_for(lock, std::chrono::microseconds(timeout),
                           [this] { return shared_.failed || shared_.width > 0; });
  *width = shared_.width;
  *height = shared_.height;
  return !shared_.failed && shared_.width > 0;
}

bool PipeWireStream::WaitForFrame(uint64_t seen, int64_t timeout) {
  std::unique_lock<std::mutex> lock(shared_.lock);
  shared_.changed.wait_for(lock, std::chrono::microseconds(timeout),
                           [this, seen] { return shared_.failed || shared_.sequence > seen; });
  return !shared_.failed && shared_.sequence > seen;
}

uint64_t PipeWireStream::CopyLatest(const CaptureArea& wanted, uint8_t* frame, StreamCursor* cursor) {
  std::shared_ptr<const StreamPicture> picture;
  uint64_t sequence = 0;
  {
    std::lock_guard<std::mutex> lock(shared_.lock);
    if (shared_.sequence == 0 || !shared_.picture) return 0;
    picture = shared_.picture;
    sequence = shared_.sequence;
    if (cursor != nullptr) *cursor = shared_.cursor;
  }
  // Against the picture's size: the monitor may have changed its mode
  // since the caller made its area.
  const CaptureArea area = MakeCaptureArea(wanted.frameRect, ScreenRect{0, 0, picture->width, picture->height});
  const size_t stride = static_cast<size_t>(picture->width) * 4;
  const uint8_t* visible = picture->pixels.data() + static_cast<size_t>(area.visible.top) * stride +
                           static_cast<size_t>(area.visible.left) * 4;
  CopyIntoFrame(area, area.HasVisible() ? visible : nullptr, stride, frame);
  return sequence;
}

uint64_t PipeWireStream::Latest(std::shared_ptr<const StreamPicture>* picture) {
  std::lock_guard<std::mutex> lock(shared_.lock);
  if (shared_.sequence == 0 || !shared_.picture) {
    picture->reset();
    return 0;
  }
  *picture = shared_.picture;
  return shared_.sequence;
}

uint64_t PipeWireStream::Sequence() {
  std::lock_guard<std::mutex> lock(shared_.lock);
  return shared_.sequence;
}

bool PipeWireStream::Failed() {
  std::lock_guard<std::mutex> lock(shared_.lock);
  return shared_.failed;
}

bool PipeWireStream::Ended() {
  std::lock_guard<std::mutex> lock(shared_.lock);
  return shared_.failed && shared_.ended;
}

void PipeWireStream::OnFormat(int width, int height, StreamPixelOrder order) {
  LOG(INFO) << "screen stream format " << PixelOrderName(order) << " " << width << "x" << height;
  {
    std::lock_guard<std::mutex> lock(shared_.lock);
    if (shared_.width != width || shared_.height != height) {
      shared_.picture.reset();
      shared_.sequence = 0;
    }
    shared_.width = width;
    shared_.height = height;
    shared_.order = order;
  }
  shared_.changed.notify_all();
  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const spa_pod* params[3];
  uint32_t count = 0;
  params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  params[count++] = static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  if (wantCursor_) {
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_Int(kCursorMetaSize)));
  }
  pw_stream_update_params(stream_.get(), params, count);
}

void PipeWireStream::OnBuffer() {
  pw_buffer* newest = nullptr;
  while (pw_buffer* next = pw_stream_dequeue_buffer(stream_.get())) {
    if (newest != nullptr) pw_stream_queue_buffer(stream_.get(), newest);
    newest = next;
  }
  if (newest == nullptr) return;
  spa_buffer* buffer = newest->buffer;
  const auto* header =
      static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
  const spa_data& data = buffer->datas[0];
  const bool corrupted = header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
  if (wantCursor_) ReadCursor(buffer);
  if (!corrupted && data.data != nullptr && data.chunk != nullptr && data.chunk->size > 0) {
    std::shared_ptr<StreamPicture> picture = FreePicture();
    if (ReadPicture(data, picture.get())) {
      {
        std::lock_guard<std::mutex> lock(shared_.lock);
        shared_.picture = std::move(picture);
        ++shared_.sequence;
      }
      shared_.changed.notify_all();
    }
  }
  pw_stream_queue_buffer(stream_.get(), newest);
}

std::shared_ptr<StreamPicture> PipeWireStream::FreePicture() {
  for (const std::shared_ptr<StreamPicture>& picture : pictures_) {
    if (picture.use_count() == 1) {
      // Whoever held it last is done reading it before it is written.
      std::atomic_thread_fence(std::memory_order_acquire);
      return picture;
    }
  }
  pictures_.push_back(std::make_shared<StreamPicture>());
  return pictures_.back();
}

bool PipeWireStream::ReadPicture(const spa_data& data, StreamPicture* picture) {
  // Size and order change only on this thread (OnFormat).
  const size_t row = static_cast<size_t>(shared_.width) * 4;
  const size_t stride = data.chunk->stride > 0 ? static_cast<size_t>(data.chunk->stride) : row;
  if (shared_.width <= 0 || shared_.height <= 0) return false;
  const size_t needed = stride * (shared_.height - 1) + row;
  if (data.chunk->offset + needed > data.maxsize) return false;
  picture->width = shared_.width;
  picture->height = shared_.height;
  picture->pixels.resize(row * shared_.height);
  return CopyToBgra(shared_.order, static_cast<const uint8_t*>(data.data) + data.chunk->offset, stride, shared_.width,
                    shared_.height, picture->pixels.data(), row);
}

void PipeWireStream::ReadCursor(void* buffer) {
  const auto* meta = static_cast<const spa_meta_cursor*>(
      spa_buffer_find_meta_data(static_cast<spa_buffer*>(buffer), SPA_META_Cursor, sizeof(spa_meta_cursor)));
  if (meta == nullptr || !spa_meta_cursor_is_valid(meta)) return;
  std::lock_guard<std::mutex> lock(shared_.lock);
  StreamCursor& cursor = shared_.cursor;
  cursor.visible = true;
  cursor.x = meta->position.x;
  cursor.y = meta->position.y;
  if (meta->bitmap_offset < sizeof(spa_meta_cursor)) return;
  const auto* bitmap = SPA_PTROFF(meta, meta->bitmap_offset, const spa_meta_bitmap);
  if (bitmap->format == 0) return;
  if (bitmap->offset < sizeof(spa_meta_bitmap)) {
    cursor.visible = false;
    return;
  }
  const StreamPixelOrder order = ToPixelOrder(bitmap->format);
  const int width = static_cast<int>(bitmap->size.width);
  const int height = static_cast<int>(bitmap->size.height);
  if (order == StreamPixelOrder::Unknown || width <= 0 || height <= 0 || width > 256 || height > 256) return;
  cursor.hotX = meta->hotspot.x;
  cursor.hotY = meta->hotspot.y;
  cursor.width = width;
  cursor.height = height;
  cursor.bgra.resize(static_cast<size_t>(width) * height * 4);
  CopyToBgra(order, SPA_PTROFF(bitmap, bitmap->offset, const uint8_t), static_cast<size_t>(bitmap->stride), width,
             height, cursor.bgra.data(), static_cast<size_t>(width) * 4);
}

void PipeWireStream::OnFailure(const char* reason, bool ended) {
  {
    std::lock_guard<std::mutex> lock(shared_.lock);
    if (shared_.failed) return;
    shared_.failed = true;
    shared_.ended = ended;
  }
  LOG(ERROR) << (ended ? "screen stream ended: " : "screen stream failed: ") << (reason ? reason : "ended");
  shared_.changed.notify_all();
}

void PipeWireStream::HandleState(void* data, int oldState, int state, const char* error) {
  auto* self = static_cast<PipeWireStream*>(data);
  if (self->closing_) return;
  LOG(INFO) << "screen stream state " << pw_stream_state_as_string(static_cast<pw_stream_state>(state));
  if (state == PW_STREAM_STATE_ERROR) self->OnFailure(error);
  if (state == PW_STREAM_STATE_UNCONNECTED && oldState != PW_STREAM_STATE_UNCONNECTED) {
    self->OnFailure("the stream was disconnected", true);
  }
}

void PipeWireStream::HandleParam(void* data, uint32_t id, const spa_pod* param) {
  if (param == nullptr || id != SPA_PARAM_Format) return;
  uint32_t mediaType = 0;
  uint32_t mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  auto* self = static_cast<PipeWireStream*>(data);
  const StreamPixelOrder order = ToPixelOrder(info.format);
  if (order == StreamPixelOrder::Unknown || info.size.width == 0 || info.size.height == 0) {
    self->OnFailure("the stream offers no usable picture format");
    return;
  }
  self->OnFormat(static_cast<int>(info.size.width), static_cast<int>(info.size.height), order);
}

void PipeWireStream::HandleProcess(void* data) { static_cast<PipeWireStream*>(data)->OnBuffer(); }

void PipeWireStream::HandleGlobalRemove(void* data, uint32_t id) {
  auto* self = static_cast<PipeWireStream*>(data);
  if (self->closing_ || id != self->node_) return;
  self->OnFailure("the screen cast's node was removed", true);
}

void PipeWireStream::HandleCoreError(void* data, uint32_t id, int, int res, const char* message) {
  LOG(ERROR) << "pipewire error on object " << id << ": " << spa_strerror(res) << " " << (message ? message : "");
  if (id == PW_ID_CORE) static_cast<PipeWireStream*>(data)->OnFailure(message);
}
