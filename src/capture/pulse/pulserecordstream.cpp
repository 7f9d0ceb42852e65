/*
 * Records from one PulseAudio source through a pa_stream and reports how old the unread data is.
 * Open starts an asynchronous connection; once State reports ready, the reader alternates Peek and
 * Drop, with ReadDelay giving the age of the data at the read position. The peeked_ flag ties
 * these together: it allows one fragment out at a time and lets Close hand back a fragment still
 * held. A separate helper translates FFmpeg channel layouts into the channel map that Open needs.
 */
#include "capture/pulse/pulserecordstream.h"

#include <glog/logging.h>
#include <pulse/error.h>
#include <pulse/timeval.h>

namespace {

struct ChannelPair {
  AVChannel ffmpeg;
  pa_channel_position_t pulse;
};

const ChannelPair kChannelPairs[] = {
    {AV_CHAN_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_LEFT},
    {AV_CHAN_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_RIGHT},
    {AV_CHAN_FRONT_CENTER, PA_CHANNEL_POSITION_FRONT_CENTER},
    {AV_CHAN_LOW_FREQUENCY, PA_CHANNEL_POSITION_LFE},
    {AV_CHAN_BACK_LEFT, PA_CHANNEL_POSITION_REAR_LEFT},
    {AV_CHAN_BACK_RIGHT, PA_CHANNEL_POSITION_REAR_RIGHT},
    {AV_CHAN_FRONT_LEFT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER},
    {AV_CHAN_FRONT_RIGHT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER},
    {AV_CHAN_BACK_CENTER, PA_CHANNEL_POSITION_REAR_CENTER},
    {AV_CHAN_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_LEFT},
    {AV_CHAN_SIDE_RIGHT, PA_CHANNEL_POSITION_SIDE_RIGHT},
    {AV_CHAN_TOP_CENTER, PA_CHANNEL_POSITION_TOP_CENTER},
    {AV_CHAN_TOP_FRONT_LEFT, PA_CHANNEL_POSITION_TOP_FRONT_LEFT},
    {AV_CHAN_TOP_FRONT_CENTER, PA_CHANNEL_POSITION_TOP_FRONT_CENTER},
    {AV_CHAN_TOP_FRONT_RIGHT, PA_CHANNEL_POSITION_TOP_FRONT_RIGHT},
    {AV_CHAN_TOP_BACK_LEFT, PA_CHANNEL_POSITION_TOP_REAR_LEFT},
    {AV_CHAN_TOP_BACK_CENTER, PA_CHANNEL_POSITION_TOP_REAR_CENTER},
    {AV_CHAN_TOP_BACK_RIGHT, PA_CHANNEL_POSITION_TOP_REAR_RIGHT},
};

// A linear search is enough for so short a table. On false, *position is left untouched, and
// PulseChannelMapFor then rejects the whole layout.
bool PulsePosition(AVChannel channel, pa_channel_position_t* position) {
  for (const ChannelPair& pair : kChannelPairs) {
    if (pair.ffmpeg == channel) {
      *position = pair.pulse;
      return true;
    }
  }
  return false;
}

}  // namespace

bool PulseChannelMapFor(const AVChannelLayout& layout, pa_channel_map* map) {
  if (layout.nb_channels < 1 || layout.nb_channels > static_cast<int>(PA_CHANNELS_MAX)) return false;
  // A single channel becomes PulseAudio's mono position whichever speaker FFmpeg names, so the
  // table is not consulted.
  if (layout.nb_channels == 1) {
    pa_channel_map_init_mono(map);
    return true;
  }
  // The init call resets the channel count and positions, so it has to come before both are filled
  // in.
  pa_channel_map_init(map);
  map->channels = static_cast<uint8_t>(layout.nb_channels);
  for (int i = 0; i < layout.nb_channels; ++i) {
    const AVChannel channel = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i));
    if (!PulsePosition(channel, &map->map[i])) return false;
  }
  return pa_channel_map_valid(map) != 0;
}

PulseRecordStream::~PulseRecordStream() { Close(); }

bool PulseRecordStream::Open(pa_context* context, const std::string& source,
                             const pa_sample_spec& sampleFormat, const pa_channel_map& map,
                             int64_t fragmentUs, const char* name) {
  Close();
  stream_ = pa_stream_new(context, name, &sampleFormat, &map);
  if (stream_ == nullptr) {
    LOG(ERROR) << "PULSE: pa_stream_new failed,error is " << pa_strerror(pa_context_errno(context));
    return false;
  }
  source_ = source;
  pa_stream_set_suspended_callback(stream_, OnSuspended, this);

  pa_buffer_attr attr;
  // The value -1 leaves the maximum buffer length to the server. The three fields set after it
  // matter for playback only.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  // For 48000 Hz stereo 16-bit samples, a fragment of 10000 us is 192000 * 0.01 = 1920 bytes.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(fragmentUs), &sampleFormat));
  // The capturer follows default-device changes itself, so the server must
  // not move the stream elsewhere (it would rescue a monitor stream onto a
  // microphone when its sink goes away).
  const pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
    LOG(ERROR) << "PULSE: connect record stream failed " << source
               << ",error is " << pa_strerror(pa_context_errno(context));
    Close();
    return false;
  }
  return true;
}

void PulseRecordStream::Close() {
  if (stream_ == nullptr) return;
  Drop();
  // The library may still hold its own reference to the stream after the unref below, so the
  // callback carrying this object's address is removed first.
  pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

pa_stream_state_t PulseRecordStream::State() const {
  return stream_ != nullptr ? pa_stream_get_state(stream_) : PA_STREAM_UNCONNECTED;
}

bool PulseRecordStream::Peek(const void** data, size_t* bytes) {
  // Refusing a second Peek before Drop keeps one fragment from being read twice, since the library
  // returns the same one until it is dropped.
  if (State() != PA_STREAM_READY || peeked_) return false;
  *data = nullptr;
  *bytes = 0;
  if (pa_stream_peek(stream_, data, bytes) < 0) return false;
  if (*bytes == 0) return false;  // empty queue (a null data with 0 bytes)
  // Set for a hole as well, because a hole has to be dropped before the stream moves on. An empty
  // queue has nothing to drop.
  peeked_ = true;
  return true;
}

void PulseRecordStream::Drop() {
  if (!peeked_) return;
  // Cleared even if the stream has failed meanwhile; otherwise Peek would stay blocked after the
  // next Open.
  peeked_ = false;
  if (State() == PA_STREAM_READY) pa_stream_drop(stream_);
}

bool PulseRecordStream::ReadDelay(int64_t* delayUs) {
  // Worked out from the server's last timing report rather than from the
  // library's interpolation, which is far off until it has settled. At the
  // report's time the byte at write_index reached the device source_usec
  // ago (for a monitor: it is played sink_usec later); read_index is ours,
  // kept up to date by every drop.
  if (State() != PA_STREAM_READY) return false;
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  if (timing == nullptr || timing->write_index_corrupt || timing->read_index_corrupt) return false;
  const pa_sample_spec* sampleFormat = pa_stream_get_sample_spec(stream_);
  const int64_t byteRate = static_cast<int64_t>(pa_bytes_per_second(sampleFormat));
  if (byteRate <= 0) return false;
  // Bytes not yet read, as time: 1920 bytes at 192000 bytes per second are 10000 us. With a report
  // 3000 us old and source_usec 5000, the delay is 18000 us. For a monitor with sink_usec 30000 it
  // is -12000, meaning the sound plays in 12 ms.
  const int64_t buffered = (timing->write_index - timing->read_index) * 1000000 / byteRate;
  const int64_t age = static_cast<int64_t>(pa_timeval_age(&timing->timestamp));
  *delayUs = age + static_cast<int64_t>(timing->source_usec) -
             static_cast<int64_t>(timing->sink_usec) + buffered;
  return true;
}

void PulseRecordStream::OnSuspended(pa_stream* stream, void* userdata) {
  LOG(INFO) << "PULSE: device " << static_cast<PulseRecordStream*>(userdata)->source_
            << (pa_stream_is_suspended(stream) > 0 ? " suspended" : " resumed");
}
