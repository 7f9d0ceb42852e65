// Checks the Wayland test desktop's screen cast end to end: a ScreenCast
// session through the desktop portal (CreateSession, SelectSources for a
// monitor, Start, OpenPipeWireRemote), then a PipeWire video stream on the
// node it hands over, until a frame arrives; the frame must show the
// desktop's colour blocks (scripts/wayland/blocks.py) at their places.
//
//   portal-check [--persist N] [--restore TOKEN] [--cursor N] [--frames N]
//                [--timeout SECONDS] [--no-poke] [--dump FILE.ppm]
//
// --dump writes the last frame as a PPM picture. Prints what it sees ("node 42", "format BGRx 1920x1080", the restore
// token, timings) and exits 0 when the frames came and look right, 1 on a
// failure, 2 when the user cancelled (xdg-desktop-portal-wlr asks its
// chooser in SelectSources, so that is where "cancelled" comes).
// Unless --no-poke, it moves the pointer by a pixel (swaymsg seat - cursor
// set, or on GNOME the pointer's FIFO) every 100 ms while it waits: the portal sends frames only when the
// screen changes.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/debug/types.h>
#include <spa/param/video/type-info.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* kBus = "org.freedesktop.portal.Desktop";
static const char* kPath = "/org/freedesktop/portal/desktop";
static const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

struct options {
  guint persist;
  const char* restore;
  guint cursor;
  int frames;
  int timeout;
  gboolean poke;
  const char* dump;
};

static gint64 started_us;

// Moves the desktop's pointer: on GNOME through the pointer's FIFO that
// QUILLON_POINTER_FIFO names (scripts/gnome/pointer.py), on sway by swaymsg.
static void MovePointer(int x, int y) {
  const char* fifo = getenv("QUILLON_POINTER_FIFO");
  char command[64];
  if (fifo != NULL && *fifo != '\0') {
    const int fd = open(fifo, O_WRONLY | O_NONBLOCK);
    const int length = snprintf(command, sizeof command, "%d %d\n", x, y);
    if (fd < 0 || write(fd, command, (size_t)length) != length) fprintf(stderr, "no pointer at %s\n", fifo);
    if (fd >= 0) close(fd);
    return;
  }
  snprintf(command, sizeof command, "swaymsg -q seat - cursor set %d %d", x, y);
  if (system(command) != 0) fprintf(stderr, "swaymsg failed\n");
}
static double Elapsed(void) { return (g_get_monotonic_time() - started_us) / 1e6; }

// One portal request: calls the method and waits for its Response signal.
struct request {
  GMainLoop* loop;
  guint response;
  GVariant* results;
  gboolean answered;
};

static void OnResponse(GDBusConnection* bus, const char* sender, const char* path,
                       const char* interface, const char* signal, GVariant* parameters,
                       gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)signal;
  struct request* request = data;
  g_variant_get(parameters, "(u@a{sv})", &request->response, &request->results);
  request->answered = TRUE;
  g_main_loop_quit(request->loop);
}

static gboolean OnTimeout(gpointer data) {
  g_main_loop_quit(data);
  return G_SOURCE_REMOVE;
}

// Calls METHOD with (prefix..., options) where options gets a handle_token;
// returns the response code (3 on a timeout or error) and the results.
static guint Call(GDBusConnection* bus, const char* method, GVariant* parameters_without_options,
                  GVariantBuilder* options, int timeout, GVariant** results) {
  static int counter;
  char token[32];
  snprintf(token, sizeof token, "quillon%d", ++counter);
  char* sender = g_strdup(g_dbus_connection_get_unique_name(bus) + 1);
  for (char* c = sender; *c; ++c) if (*c == '.') *c = '_';
  char* request_path = g_strdup_printf("/org/freedesktop/portal/desktop/request/%s/%s", sender, token);
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token));

  struct request request = {g_main_loop_new(NULL, FALSE), 3, NULL, FALSE};
  guint subscription = g_dbus_connection_signal_subscribe(
      bus, kBus, "org.freedesktop.portal.Request", "Response", request_path, NULL,
      G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, OnResponse, &request, NULL);
  // The session handle (if any) and the options, as one tuple.
  GVariantBuilder tuple;
  g_variant_builder_init(&tuple, G_VARIANT_TYPE_TUPLE);
  if (parameters_without_options != NULL) {
    GVariantIter iter;
    GVariant* child;
    g_variant_iter_init(&iter, parameters_without_options);
    while ((child = g_variant_iter_next_value(&iter)) != NULL) g_variant_builder_add_value(&tuple, child);
  }
  g_variant_builder_add_value(&tuple, g_variant_builder_end(options));
  GError* error = NULL;
  GVariant* reply = g_dbus_connection_call_sync(bus, kBus, kPath, kScreenCast, method,
                                                g_variant_builder_end(&tuple), NULL,
                                                G_DBUS_CALL_FLAGS_NONE, timeout * 1000, NULL, &error);
  if (reply == NULL) {
    fprintf(stderr, "%s: %s\n", method, error->message);
    g_error_free(error);
  } else {
    g_variant_unref(reply);
    guint timer = g_timeout_add_seconds(timeout, OnTimeout, request.loop);
    if (!request.answered) g_main_loop_run(request.loop);
    if (!request.answered) fprintf(stderr, "%s: no answer within %d s\n", method, timeout);
    else g_source_remove(timer);
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_loop_unref(request.loop);
  g_free(request_path);
  g_free(sender);
  *results = request.results;
  return request.response;
}

// The PipeWire side: a stream on the node, counting frames and checking
// the picture of each.
struct stream {
  struct pw_thread_loop* loop;
  struct pw_stream* stream;
  struct spa_hook listener;
  struct spa_video_info_raw format;
  int frames;
  int good;
  double first_frame_at;
  char problem[200];
  const char* dump;
};

// Writes a BGRx/BGRA/RGBx/RGBA picture as a PPM file.
static void Dump(const struct stream* s, const uint8_t* pixels, int stride) {
  FILE* file = fopen(s->dump, "wb");
  if (file == NULL) return;
  const int bgr = s->format.format == SPA_VIDEO_FORMAT_BGRx || s->format.format == SPA_VIDEO_FORMAT_BGRA;
  const int width = s->format.size.width, height = s->format.size.height;
  fprintf(file, "P6\n%d %d\n255\n", width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = pixels + (size_t)y * stride + (size_t)x * 4;
      const uint8_t rgb[3] = {bgr ? p[2] : p[0], p[1], bgr ? p[0] : p[2]};
      fwrite(rgb, 1, 3, file);
    }
  }
  fclose(file);
}

static void OnParamChanged(void* data, uint32_t id, const struct spa_pod* param) {
  struct stream* s = data;
  if (param == NULL || id != SPA_PARAM_Format) return;
  spa_format_video_raw_parse(param, &s->format);
  printf("format %s %ux%u, %u/%u fps (max %u/%u)\n",
         spa_debug_type_find_short_name(spa_type_video_format, s->format.format),
         s->format.size.width, s->format.size.height, s->format.framerate.num,
         s->format.framerate.denom, s->format.max_framerate.num, s->format.max_framerate.denom);
  uint8_t buffer[256];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const struct spa_pod* params[1] = {spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))};
  pw_stream_update_params(s->stream, params, 1);
}

// Checks one pixel per block; BGRx/BGRA and RGBx/RGBA only.
static int PictureIsRight(struct stream* s, const uint8_t* pixels, int stride) {
  static const uint8_t expected[2][4][3] = {
      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}},
      {{255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {128, 128, 128}}};
  const int bgr = s->format.format == SPA_VIDEO_FORMAT_BGRx || s->format.format == SPA_VIDEO_FORMAT_BGRA;
  const int width = s->format.size.width, height = s->format.size.height;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Off the middle, away from where the pointer is drawn.
      const int x = width * c / 4 + width / 16, y = height * r / 2 + height / 8;
      const uint8_t* p = pixels + (size_t)y * stride + (size_t)x * 4;
      const uint8_t red = bgr ? p[2] : p[0], blue = bgr ? p[0] : p[2];
      if (red != expected[r][c][0] || p[1] != expected[r][c][1] || blue != expected[r][c][2]) {
        snprintf(s->problem, sizeof s->problem, "pixel %d,%d is %02x%02x%02x, not %02x%02x%02x", x, y,
                 red, p[1], blue, expected[r][c][0], expected[r][c][1], expected[r][c][2]);
        return 0;
      }
    }
  }
  return 1;
}

static void OnProcess(void* data) {
  struct stream* s = data;
  struct pw_buffer* buffer = pw_stream_dequeue_buffer(s->stream);
  if (buffer == NULL) return;
  struct spa_data* d = &buffer->buffer->datas[0];
  if (d->data != NULL && d->chunk->size > 0) {
    if (s->frames == 0) {
      s->first_frame_at = Elapsed();
      printf("first frame after %.2f s: %s buffer, %u bytes, stride %d\n", s->first_frame_at,
             d->type == SPA_DATA_MemFd ? "MemFd" : d->type == SPA_DATA_MemPtr ? "MemPtr" : "other",
             d->chunk->size, d->chunk->stride);
    }
    ++s->frames;
    if (s->dump != NULL) Dump(s, (const uint8_t*)d->data + d->chunk->offset, d->chunk->stride);
    s->good += PictureIsRight(s, (const uint8_t*)d->data + d->chunk->offset, d->chunk->stride);
  }
  pw_stream_queue_buffer(s->stream, buffer);
  pw_thread_loop_signal(s->loop, false);
}

static const struct pw_stream_events kStreamEvents = {
    PW_VERSION_STREAM_EVENTS, .param_changed = OnParamChanged, .process = OnProcess};

static int PullFrames(int fd, uint32_t node, const struct options* o) {
  struct stream s = {0};
  s.dump = o->dump;
  s.loop = pw_thread_loop_new("check", NULL);
  struct pw_context* context = pw_context_new(pw_thread_loop_get_loop(s.loop), NULL, 0);
  pw_thread_loop_start(s.loop);
  pw_thread_loop_lock(s.loop);
  struct pw_core* core = pw_context_connect_fd(context, fd, NULL, 0);
  if (core == NULL) {
    pw_thread_loop_unlock(s.loop);
    fprintf(stderr, "cannot connect to PipeWire through the portal's remote\n");
    return 1;
  }
  s.stream = pw_stream_new(core, "quillon-portal-check",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", NULL));
  pw_stream_add_listener(s.stream, &s.listener, &kStreamEvents, &s);
  uint8_t buffer[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const struct spa_pod* params[1] = {spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
      SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                                      SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                                      SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&SPA_RECTANGLE(1920, 1080),
                                                            &SPA_RECTANGLE(1, 1),
                                                            &SPA_RECTANGLE(8192, 8192)),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&SPA_FRACTION(30, 1), &SPA_FRACTION(0, 1),
                                                                &SPA_FRACTION(240, 1)))};
  pw_stream_connect(s.stream, PW_DIRECTION_INPUT, node,
                    PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
  const gint64 deadline = g_get_monotonic_time() + (gint64)o->timeout * G_USEC_PER_SEC;
  gint64 next_poke = 0;
  int poke = 1;
  while (s.frames < o->frames && g_get_monotonic_time() < deadline) {
    if (o->poke && g_get_monotonic_time() >= next_poke) {
      pw_thread_loop_unlock(s.loop);
      MovePointer(1900 + poke++ % 2, 1060);
      next_poke = g_get_monotonic_time() + 100000;
      pw_thread_loop_lock(s.loop);
    }
    pw_thread_loop_timed_wait(s.loop, 1);
  }
  const int frames = s.frames, good = s.good;
  const double first = s.first_frame_at;
  pw_stream_disconnect(s.stream);
  pw_stream_destroy(s.stream);
  pw_core_disconnect(core);
  pw_thread_loop_unlock(s.loop);
  pw_thread_loop_stop(s.loop);
  pw_context_destroy(context);
  pw_thread_loop_destroy(s.loop);
  printf("%d frames in %.2f s after the first, %d showing the blocks\n", frames, Elapsed() - first, good);
  if (frames < o->frames) {
    fprintf(stderr, "only %d of %d frames within %d s\n", frames, o->frames, o->timeout);
    return 1;
  }
  if (good != frames) {
    fprintf(stderr, "wrong picture: %s\n", s.problem);
    return 1;
  }
  return 0;
}

static void Parse(int argc, char** argv, struct options* o) {
  *o = (struct options){2, NULL, 2, 1, 10, TRUE, NULL};
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (strcmp(argv[i], "--persist") == 0) o->persist = atoi(value), ++i;
    else if (strcmp(argv[i], "--restore") == 0) o->restore = value, ++i;
    else if (strcmp(argv[i], "--cursor") == 0) o->cursor = atoi(value), ++i;
    else if (strcmp(argv[i], "--frames") == 0) o->frames = atoi(value), ++i;
    else if (strcmp(argv[i], "--timeout") == 0) o->timeout = atoi(value), ++i;
    else if (strcmp(argv[i], "--no-poke") == 0) o->poke = FALSE;
    else if (strcmp(argv[i], "--dump") == 0) o->dump = value, ++i;
    else {
      fprintf(stderr, "usage: %s [--persist N] [--restore TOKEN] [--cursor N] [--frames N] "
                      "[--timeout SECONDS] [--no-poke] [--dump FILE.ppm]\n", argv[0]);
      exit(1);
    }
  }
}

int main(int argc, char** argv) {
  struct options o;
  Parse(argc, argv, &o);
  pw_init(&argc, &argv);
  started_us = g_get_monotonic_time();
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (bus == NULL) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GVariant* version = g_dbus_connection_call_sync(
      bus, kBus, kPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kScreenCast),
      NULL, G_DBUS_CALL_FLAGS_NONE, o.timeout * 1000, NULL, &error);
  if (version == NULL) {
    fprintf(stderr, "no ScreenCast portal: %s\n", error->message);
    return 1;
  }
  char* text = g_variant_print(version, FALSE);
  printf("ScreenCast properties %s\n", text);
  g_free(text);

  GVariantBuilder options;
  GVariant* results = NULL;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("quillon"));
  guint response = Call(bus, "CreateSession", NULL, &options, o.timeout, &results);
  const char* session = NULL;
  if (response != 0 || !g_variant_lookup(results, "session_handle", "&s", &session)) {
    fprintf(stderr, "CreateSession: response %u\n", response);
    return 1;
  }
  printf("session %s after %.2f s\n", session, Elapsed());

  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(1));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(o.cursor));
  if (o.persist != 0) g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(o.persist));
  if (o.restore != NULL) g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(o.restore));
  GVariant* results2 = NULL;
  response = Call(bus, "SelectSources", g_variant_new("(o)", session), &options, o.timeout, &results2);
  if (response != 0) {
    fprintf(stderr, "SelectSources: response %u\n", response);
    return response == 1 ? 2 : 1;
  }

  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant* started = NULL;
  response = Call(bus, "Start", g_variant_new("(os)", session, ""), &options, o.timeout, &started);
  printf("Start: response %u after %.2f s\n", response, Elapsed());
  if (response == 1) return 2;
  if (response != 0) return 1;
  text = g_variant_print(started, FALSE);
  printf("Start results %s\n", text);
  g_free(text);
  const char* token = NULL;
  if (g_variant_lookup(started, "restore_token", "&s", &token)) printf("restore_token %s\n", token);
  GVariant* streams = g_variant_lookup_value(started, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  if (streams == NULL || g_variant_n_children(streams) < 1) {
    fprintf(stderr, "Start gave no stream\n");
    return 1;
  }
  guint32 node = 0;
  g_variant_get_child(streams, 0, "(u@a{sv})", &node, NULL);
  printf("node %u\n", node);

  GUnixFDList* fds = NULL;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant* remote = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, kBus, kPath, kScreenCast, "OpenPipeWireRemote", g_variant_new("(oa{sv})", session, &options),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, o.timeout * 1000, NULL, &fds, NULL, &error);
  if (remote == NULL) {
    fprintf(stderr, "OpenPipeWireRemote: %s\n", error->message);
    return 1;
  }
  gint32 handle = 0;
  g_variant_get(remote, "(h)", &handle);
  const int fd = g_unix_fd_list_get(fds, handle, &error);
  const int status = PullFrames(fd, node, &o);
  g_dbus_connection_call_sync(bus, kBus, session, "org.freedesktop.portal.Session", "Close", NULL, NULL,
                              G_DBUS_CALL_FLAGS_NONE, o.timeout * 1000, NULL, NULL);
  printf("%s after %.2f s\n", status == 0 ? "ok" : "failed", Elapsed());
  return status;
}
