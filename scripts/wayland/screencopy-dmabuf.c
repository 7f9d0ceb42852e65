// A workaround for the headless test desktop only (scripts/wayland-desktop.sh
// preloads it into xdg-desktop-portal-wlr and into nothing else).
//
// xdg-desktop-portal-wlr 0.7.0 starts a screen cast only when wlroots'
// screencopy announces a DMA-BUF format for the output. A compositor with no
// GPU (sway on the headless backend with the pixman renderer) offers only
// shared-memory buffers, so the portal's Start answers "failed" and the
// backend logs "unable to receive a valid format from wlr_screencopy". This
// library wraps the listener the backend installs on each
// zwlr_screencopy_frame_v1: after every "buffer" event (wl_shm format, size,
// stride) it also delivers a "linux_dmabuf" event with the same format and
// size, wl_shm's two special codes mapped to their DRM fourcc codes. The
// backend then starts the cast and still negotiates shared-memory (MemFd)
// buffers with PipeWire, which is what it copies into.
//
// Real desktops (a GPU, or GNOME's and KDE's portals) need nothing of the
// kind; Quillon itself never loads this.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
const char* wl_proxy_get_class(struct wl_proxy* proxy);

// zwlr_screencopy_frame_v1_listener, version 3, in its event order.
struct frame_listener {
  void (*buffer)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
                 uint32_t height, uint32_t stride);
  void (*flags)(void* data, struct wl_proxy* frame, uint32_t flags);
  void (*ready)(void* data, struct wl_proxy* frame, uint32_t sec_hi, uint32_t sec_lo,
                uint32_t nsec);
  void (*failed)(void* data, struct wl_proxy* frame);
  void (*damage)(void* data, struct wl_proxy* frame, uint32_t x, uint32_t y, uint32_t width,
                 uint32_t height);
  void (*linux_dmabuf)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
                       uint32_t height);
  void (*buffer_done)(void* data, struct wl_proxy* frame);
};

#define FOURCC(a, b, c, d) \
  ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))

enum { kWlShmArgb8888 = 0, kWlShmXrgb8888 = 1 };

// The backend uses one static listener for all its frames; a few slots
// cover any other.
enum { kSlots = 4 };
static pthread_mutex_t slots_lock = PTHREAD_MUTEX_INITIALIZER;
static const struct frame_listener* originals[kSlots];
static struct frame_listener wrapped[kSlots];

static uint32_t DrmFormat(uint32_t shm_format) {
  if (shm_format == kWlShmArgb8888) return FOURCC('A', 'R', '2', '4');
  if (shm_format == kWlShmXrgb8888) return FOURCC('X', 'R', '2', '4');
  return shm_format;  // the other wl_shm codes are fourcc codes already
}

#define BUFFER_WRAPPER(n)                                                                 \
  static void Buffer##n(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, \
                        uint32_t height, uint32_t stride) {                               \
    const struct frame_listener* original = originals[n];                                 \
    if (original->buffer) original->buffer(data, frame, format, width, height, stride);   \
    if (original->linux_dmabuf)                                                           \
      original->linux_dmabuf(data, frame, DrmFormat(format), width, height);              \
  }
BUFFER_WRAPPER(0)
BUFFER_WRAPPER(1)
BUFFER_WRAPPER(2)
BUFFER_WRAPPER(3)

typedef void (*BufferFunction)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
static const BufferFunction buffer_wrappers[kSlots] = {Buffer0, Buffer1, Buffer2, Buffer3};

// The listener to install in place of `original`; the original when all
// slots are taken.
static const struct frame_listener* Wrap(const struct frame_listener* original) {
  const struct frame_listener* result = original;
  pthread_mutex_lock(&slots_lock);
  for (int i = 0; i < kSlots; ++i) {
    if (originals[i] == NULL) {
      originals[i] = original;
      wrapped[i] = *original;
      wrapped[i].buffer = buffer_wrappers[i];
    }
    if (originals[i] == original) {
      result = &wrapped[i];
      break;
    }
  }
  pthread_mutex_unlock(&slots_lock);
  return result;
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
  static int (*real)(struct wl_proxy*, void (**)(void), void*);
  if (real == NULL) {
    real = (int (*)(struct wl_proxy*, void (**)(void), void*))dlsym(RTLD_NEXT,
                                                                    "wl_proxy_add_listener");
    if (real == NULL) return -1;
  }
  const char* name = wl_proxy_get_class(proxy);
  if (name != NULL && strcmp(name, "zwlr_screencopy_frame_v1") == 0) {
    const struct frame_listener* listener =
        Wrap((const struct frame_listener*)(const void*)implementation);
    implementation = (void (**)(void))(void*)listener;
  }
  return real(proxy, implementation, data);
}
