#pragma once

// One record stream on a source of a PulseConnection, asking the server for
// a fixed format (the server converts from the device's own format) and
// small fragments so that the latency stays low.
//
// Threads: the thread that runs the connection's main loop.

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/sample.h>
#include <pulse/stream.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
}

// The server's channel map that matches FFmpeg's channel order of layout.
// False when a channel has no counterpart.
bool PulseChannelMapFor(const AVChannelLayout& layout, pa_channel_map* map);

class PulseRecordStream {
 public:
  PulseRecordStream() = default;
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // Connects a record stream called `name` (as the server lists it) to
  // `source` (asynchronous: watch State()).
  bool Open(pa_context* context, const std::string& source, const pa_sample_spec& sampleFormat,
            const pa_channel_map& map, int64_t fragmentUs, const char* name);
  void Close();

  bool IsOpen() const { return stream_ != nullptr; }
  // PA_STREAM_UNCONNECTED when not open.
  pa_stream_state_t State() const;
  const std::string& source() const { return source_; }

  // The next fragment of captured bytes; *data is null for a hole (lost
  // data of *bytes length). False when nothing is readable. Valid until
  // Drop.
  bool Peek(const void** data, size_t* bytes);
  void Drop();
  // How long ago the next unread byte reached the device, in microseconds;
  // negative for a monitor whose data is not yet played. False before the
  // server has sent timing information.
  bool ReadDelay(int64_t* delayUs);

 private:
  static void OnSuspended(pa_stream* stream, void* userdata);

  pa_stream* stream_ = nullptr;
  std::string source_;
  bool peeked_ = false;
};
