// A stand-in for a desktop's screen-cast stream, for tests: a PipeWire
// video source node (BGRx, one colour) on the PipeWire of the environment.
//
// Usage: fakecastsource WIDTH HEIGHT COLOUR FRAMES
//   COLOUR: 0xRRGGBB; FRAMES: how many pictures to send at 30 fps (-1: no
//   limit; 0: none, the stream negotiates and stays silent).
// Prints "node N" once the node is on the graph, and runs until SIGTERM or
// SIGINT (the node then goes away) or until standard input closes.

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The state shared by the callbacks, each of which gets it as its data pointer. It lives on main's
// stack, so the loop must have ended before main returns. A negative framesLeft means no limit.
struct Source {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_source* timer = nullptr;
  int width = 0;
  int height = 0;
  uint32_t colour = 0;
  long framesLeft = 0;
  bool announced = false;
};

// The node id is asked for only once the stream is paused or streaming. The stream can enter these
// states repeatedly, so announced keeps the line to one.
void OnState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* source = static_cast<Source*>(data);
  fprintf(stderr, "fakecastsource: state %s %s\n", pw_stream_state_as_string(state), error ? error : "");
  if (state == PW_STREAM_STATE_ERROR) pw_main_loop_quit(source->loop);
  if (!source->announced && (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)) {
    source->announced = true;
    printf("node %u\n", pw_stream_get_node_id(source->stream));
    // Stdout is a pipe when a test starts this program, and so fully buffered; without the flush
    // the parent would wait for the line in vain.
    fflush(stdout);
  }
}

// Answers an agreed format with the buffers wanted for it: one block of 4 bytes a pixel, so 640 x
// 480 gives a stride of 2560 and a size of 1228800. A null param means the format was cleared and
// needs no answer.
void OnParam(void* data, uint32_t id, const spa_pod* param) {
  auto* source = static_cast<Source*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  // The built params point into this array, so it must stay in scope until they have been passed
  // on.
  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  const int stride = source->width * 4;
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(stride * source->height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  pw_stream_update_params(source->stream, params, 2);
}

// Runs on each timer tick. With framesLeft at 0 it queues nothing, which leaves the stream
// connected but silent. A tick that finds no free buffer does not count as a picture.
void SendPicture(void* data, uint64_t) {
  auto* source = static_cast<Source*>(data);
  if (source->framesLeft == 0) return;
  pw_buffer* buffer = pw_stream_dequeue_buffer(source->stream);
  if (buffer == nullptr) return;
  spa_data& plane = buffer->buffer->datas[0];
  if (plane.data != nullptr) {
    const size_t pixels = static_cast<size_t>(source->width) * source->height;
    auto* out = static_cast<uint32_t*>(plane.data);
    // Stops at the end of the mapped memory if that is smaller than the picture.
    for (size_t i = 0; i < pixels && (i + 1) * 4 <= plane.maxsize; ++i) out[i] = source->colour;
    plane.chunk->offset = 0;
    plane.chunk->stride = source->width * 4;
    plane.chunk->size = static_cast<uint32_t>(pixels * 4);
  }
  // A dequeued buffer must go back even when it was not mapped, or the stream would run out of
  // them.
  pw_stream_queue_buffer(source->stream, buffer);
  // A count of 2 goes to 1, then 0, and sending ends; -1 is never changed, so it goes on without
  // limit.
  if (source->framesLeft > 0) --source->framesLeft;
}

// The loop calls this as an ordinary callback, not inside a signal handler, so calling into
// PipeWire is allowed here.
void Quit(void* data, int) { pw_main_loop_quit(static_cast<Source*>(data)->loop); }

// The byte's value does not matter. A read of 0 means the other end of stdin was closed, so the
// program does not outlive a parent that died without stopping it.
void OnInput(void* data, int fd, uint32_t) {
  char byte;
  if (read(fd, &byte, 1) <= 0) pw_main_loop_quit(static_cast<Source*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: fakecastsource WIDTH HEIGHT 0xRRGGBB FRAMES\n");
    return 2;
  }
  pw_init(&argc, &argv);
  Source source;
  source.width = atoi(argv[1]);
  source.height = atoi(argv[2]);
  // Base 16 accepts the 0x prefix. For example, 0x112233 becomes 0xff112233, stored on a
  // little-endian machine as the bytes 33 22 11 ff.
  source.colour = static_cast<uint32_t>(strtoul(argv[3], nullptr, 16)) | 0xff000000u;  // BGRx in memory
  source.framesLeft = atol(argv[4]);
  source.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(source.loop);
  pw_loop_add_signal(loop, SIGTERM, Quit, &source);
  pw_loop_add_signal(loop, SIGINT, Quit, &source);
  pw_loop_add_io(loop, STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP, false, OnInput, &source);

  // The stream keeps a pointer to this table, so it must live as long as the stream does.
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = OnState;
  events.param_changed = OnParam;
  source.stream = pw_stream_new_simple(loop, "quillon fake screen cast",
                                       pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE,
                                                         "Screen", nullptr),
                                       &events, &source);
  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  spa_rectangle size = SPA_RECTANGLE(static_cast<uint32_t>(source.width), static_cast<uint32_t>(source.height));
  spa_fraction rate = SPA_FRACTION(30, 1);
  spa_fraction noRate = SPA_FRACTION(0, 1);
  const spa_pod* params[1];
  // A frame rate of 0/1 declares a variable rate, and the maximum rate is offered as a range from
  // 0 to 30. Size and pixel format are fixed, so a consumer has to take them as they are.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&noRate), SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &noRate, &rate)));
  // PW_STREAM_FLAG_MAP_BUFFERS is what gives SendPicture a memory address to write to in
  // plane.data.
  if (pw_stream_connect(source.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
                        1) < 0) {
    fprintf(stderr, "fakecastsource: cannot connect the stream\n");
    return 1;
  }
  source.timer = pw_loop_add_timer(loop, SendPicture, &source);
  // About 33.3 ms, used both for the first tick and for the repeats; the last argument below makes
  // the first one relative to now.
  timespec interval{0, 1000000000 / 30};
  pw_loop_update_timer(loop, source.timer, &interval, &interval, false);
  pw_main_loop_run(source.loop);
  // The stream hangs on the loop, so it has to go first.
  pw_stream_destroy(source.stream);
  pw_main_loop_destroy(source.loop);
  pw_deinit();
  return 0;
}
