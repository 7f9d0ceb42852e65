#include "engine/mp4output.h"

#include <glog/logging.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/averror.h"
#include "engine/mp4durations.h"
#include "engine/mp4repair.h"

namespace {

// Fragments of at most half a second each, starting at key frames where
// one comes in time. The index is written with the first fragment, when the
// tracks' start times are known (the AAC priming is cut by an edit list),
// and each packet is flushed to the file as soon as the muxer gives it up.
constexpr char kFragmentFlags[] = "frag_keyframe+empty_moov+delay_moov+default_base_moof";
constexpr char kFragmentMicroseconds[] = "500000";

}  // namespace

Mp4Output::Mp4Output() = default;

Mp4Output::~Mp4Output() {
  if (!CloseFile()) LOG(ERROR) << "the end of " << path_ << " may be missing";
  context_.reset();
  fileLock_.Unlock();
}

bool Mp4Output::Create(const std::string& path) {
  path_ = path;
  AVFormatContext* context = nullptr;
  const int ret = avformat_alloc_output_context2(&context, nullptr, nullptr, path_.c_str());
  context_.reset(context);
  if (ret < 0 || !context_) {
    LOG(ERROR) << "avformat_alloc_output_context2 failed" << ",error is " << AvErrorText(ret);
    LOG(ERROR) << "alloc failed";
    return false;
  }
  return true;
}

RecordFailure Mp4Output::OpenFile(bool overwrite) {
  if (!WritesFile()) return RecordFailure::None;
  // Held until the file is finished: whoever finishes interrupted
  // recordings leaves this one alone. A file to be replaced is locked
  // before it is emptied, so that a file another recording writes stays as
  // it is. One that finishes interrupted recordings holds a file only for a
  // moment.
  if (overwrite && !LockFile()) return RecordFailure::OutputFile;
  std::string reason;
  const OutputFile::Result opened = file_.Open(path_, overwrite, &reason);
  if (opened != OutputFile::Result::Opened) {
    fileLock_.Unlock();
    LOG(ERROR) << "cannot create " << path_ << ": " << reason;
    LOG(ERROR) << "open output failed";
    return opened == OutputFile::Result::Exists ? RecordFailure::OutputExists : RecordFailure::OutputFile;
  }
  context_->pb = file_.Io();
  context_->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (!fileLock_.Held() && !LockFile()) return RecordFailure::OutputFile;
  return RecordFailure::None;
}

bool Mp4Output::LockFile() {
  FileLock::Result locked = fileLock_.TryLock(path_);
  for (int tries = 0; locked == FileLock::Result::HeldElsewhere && tries < 20; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    locked = fileLock_.TryLock(path_);
  }
  if (locked != FileLock::Result::HeldElsewhere) return true;
  LOG(ERROR) << "another recording is writing " << path_;
  LOG(ERROR) << "open output failed";
  return false;
}

AVStream* Mp4Output::NewStream() {
  AVStream* stream = avformat_new_stream(context_.get(), nullptr);
  if (stream == nullptr) return nullptr;
  auto track = std::make_unique<Track>();
  track->stream = stream;
  tracks_.push_back(std::move(track));
  return stream;
}

bool Mp4Output::WantsGlobalHeader() const { return (context_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

bool Mp4Output::WritesFile() const { return !(context_->oformat->flags & AVFMT_NOFILE); }

bool Mp4Output::IsMp4Family() const {
  const std::string name = context_->oformat->name;
  return name.find("mp4") != std::string::npos || name.find("mov") != std::string::npos;
}

bool Mp4Output::WriteHeader() {
  AvDictionaryPtr options;
  if (IsMp4Family()) {
    av_dict_set(InOut(options), "movflags", kFragmentFlags, 0);
    av_dict_set(InOut(options), "frag_duration", kFragmentMicroseconds, 0);
    context_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    // What marks the file as a recording of ours (mp4repair.h).
    av_dict_set(&context_->metadata, "encoding_tool", kRecordingTool, 0);
  }
  const int ret = avformat_write_header(context_.get(), InOut(options));
  if (ret < 0) {
    LOG(ERROR) << "avformat_write_header failed" << ",error is " << AvErrorText(ret);
    LOG(ERROR) << "open output failed";
    return false;
  }
  return true;
}

Mp4Output::Track* Mp4Output::TrackOf(const AVStream* stream) const {
  for (const auto& track : tracks_) {
    if (track->stream == stream) return track.get();
  }
  return nullptr;
}

uint64_t Mp4Output::PacketsWritten(const AVStream* stream) const {
  const Track* track = TrackOf(stream);
  return track != nullptr ? track->written.load() : 0;
}

int Mp4Output::Write(AVPacket* packet, const AVStream* stream, AVRational from) {
  Track* track = TrackOf(stream);
  if (track == nullptr) return AVERROR(EINVAL);
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (!writing_) return 0;
  // Encoders here emit no B-frames: decode order is presentation order.
  packet->stream_index = stream->index;
  packet->dts = packet->pts;
  av_packet_rescale_ts(packet, from, stream->time_base);
  if (track->lastDts != INT64_MIN && packet->pts <= track->lastDts) packet->pts = track->lastDts + 1;
  packet->dts = packet->pts;
  track->lastDts = packet->dts;
  if (track->first == INT64_MIN) track->first = packet->pts;
  track->end = packet->pts + packet->duration;
  const bool isVideo = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  const int ret = av_interleaved_write_frame(context_.get(), packet);
  if (ret != 0) {
    LOG(ERROR) << "av write frame failed" << ",error is " << AvErrorText(ret) << (isVideo ? "" : " (audio)");
    // What follows would fail the same way; the owner stops the recording.
    writing_ = false;
    return ret;
  }
  ++track->written;
  return 0;
}

bool Mp4Output::NoPacketWritten() const {
  for (const auto& track : tracks_) {
    if (track->written != 0) return false;
  }
  return true;
}

// A file without a picture or sound plays as nothing, or not at all: it
// goes (the stop came right after the start, before the capture's first
// picture reached the encoder). It is closed first (Windows removes no
// file its writer has open); the lock, which lets deleting through, is
// held until the name is gone, so that no one finishing interrupted
// recordings takes it for one.
void Mp4Output::RemoveEmptyFile() {
  static_cast<void>(CloseFile());  // logged; the file goes anyway
  std::error_code error;
  if (std::filesystem::remove(std::filesystem::u8path(path_), error)) {
    LOG(INFO) << "stopped before anything was recorded: " << path_ << " removed";
    removedEmpty_ = true;
  } else {
    LOG(ERROR) << "stopped before anything was recorded, but " << path_ << " cannot be removed: " << error.message();
  }
  fileLock_.Unlock();
}

bool Mp4Output::CloseFile() {
  if (context_) context_->pb = nullptr;
  const int ret = file_.Close();
  if (ret == 0) return true;
  LOG(ERROR) << "closing " << path_ << " failed" << ",error is " << AvErrorText(ret);
  return false;
}

RecordFailure Mp4Output::Finish(RecordFailure failure) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  writing_ = false;
  const bool gone = failure == RecordFailure::FolderRemoved || failure == RecordFailure::FileRemoved;
  if (!gone && WritesFile() && NoPacketWritten()) {
    RemoveEmptyFile();
    return failure;
  }
  const int ret = av_write_trailer(context_.get());
  if (ret < 0) {
    LOG(ERROR) << "av write trailer failed" << ",error is " << AvErrorText(ret);
    if (failure == RecordFailure::None) failure = RecordFailure::WriteFailed;
  }
  if (failure == RecordFailure::FolderRemoved || failure == RecordFailure::FileRemoved) {
    static_cast<void>(CloseFile());  // nothing is left at the path to finish: logged only
    return failure;
  }
  const bool mp4File = IsMp4Family() && WritesFile();
  if (failure == RecordFailure::WriteFailed) {
    // The last fragment may have reached the file only in part: the file
    // is finished from what it holds, as an interrupted one would be.
    if (mp4File) {
      static_cast<void>(CloseFile());  // the repair below finds what reached the file
      const Mp4Repair finished = FinishRecordingFile(path_);
      if (finished.result != Mp4RepairResult::Repaired && finished.result != Mp4RepairResult::AlreadyFinished) {
        LOG(ERROR) << "finishing " << path_ << " failed: " << finished.message;
      }
    }
    fileLock_.Unlock();
    return failure;
  }
  if (mp4File) {
    avio_flush(context_->pb);
    std::vector<double> seconds;
    for (const auto& track : tracks_) seconds.push_back(track->Seconds());
    // Without them the file still plays; players then take its length from
    // the fragments.
    if (!WriteMp4Durations(path_, seconds)) LOG(ERROR) << "writing the lengths into " << path_ << " failed";
  }
  fileLock_.Unlock();
  return failure;
}
