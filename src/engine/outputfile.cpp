/*
 * Joins FFmpeg's buffered output to the descriptor calls of the outputfile namespace. Open gets a
 * descriptor and wraps it in a context that calls back into WritePacket and Seek with this object
 * as the opaque pointer, so the object must outlive the context. Close also runs first in Open,
 * which lets one object be opened again.
 */
#include "engine/outputfile.h"

#include <glog/logging.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kBufferSize = 1 << 16;

}  // namespace

OutputFile::~OutputFile() { Close(); }

OutputFile::Result OutputFile::Open(const std::string& utf8Path, bool overwrite, std::string* reason) {
  Close();
  bool exists = false;
  fd_ = outputfile::OpenRegular(utf8Path, overwrite, &exists, reason);
  if (fd_ < 0) return exists ? Result::Exists : Result::Refused;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer != nullptr) io_ = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, WritePacket, Seek);
  if (io_ == nullptr) {
    av_free(buffer);
    outputfile::Close(fd_);
    fd_ = -1;
    *reason = "out of memory";
    return Result::Refused;
  }
  return Result::Opened;
}

int OutputFile::Close() {
  int ret = 0;
  if (io_ != nullptr) {
    avio_flush(io_);
    // Read before the context is freed: avio_flush returns nothing, so a failed write shows only
    // here.
    ret = io_->error;
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (fd_ >= 0) {
    outputfile::Close(fd_);
    fd_ = -1;
  }
  return ret < 0 ? ret : 0;
}

int OutputFile::WritePacket(void* opaque, uint8_t* data, int size) {
  auto* self = static_cast<OutputFile*>(opaque);
  int written = 0;
  while (written < size) {
    int error = 0;
    const int n = outputfile::Write(self->fd_, data + written, size - written, &error);
    if (n < 0) return AVERROR(error);
    // Zero bytes without an error would keep this loop going forever, so it counts as a failure.
    if (n == 0) return AVERROR(EIO);
    written += n;
  }
  return written;
}

int64_t OutputFile::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<OutputFile*>(opaque);
  // FFmpeg asks for the size this way; the position stays where it is.
  if (whence & AVSEEK_SIZE) return outputfile::Size(self->fd_);
  const int64_t at = outputfile::Seek(self->fd_, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(EIO) : at;
}
