#pragma once

#include <cstdint>
#include <string>

struct AVIOContext;

// The file a recording writes, opened so that nothing else is written by
// mistake: a new file is created exclusively (an existing name, also one
// that another recorder took a moment before, fails); with `overwrite` an
// existing regular file is emptied and reused. A symbolic link, a FIFO, a
// device or a folder at the path is refused, never written through. The
// muxer writes through Io(), a seekable FFmpeg I/O context on the open file.
//
// Threads: one at a time (the muxer serialises its writes).
class OutputFile {
 public:
  enum class Result { Opened, Exists, Refused };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // `reason` says why it failed, in English, for the log.
  Result Open(const std::string& utf8Path, bool overwrite, std::string* reason);
  AVIOContext* Io() const { return io_; }
  // Flushes what the context holds, frees it and closes the file; 0, or a
  // negative FFmpeg error when the last write failed.
  int Close();

 private:
  static int WritePacket(void* opaque, uint8_t* data, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  int fd_ = -1;
  AVIOContext* io_ = nullptr;
};

// Platform part (outputfile_linux.cpp, outputfile_win.cpp): a C runtime
// descriptor, and the calls on it.
namespace outputfile {
// Creates (or, with overwrite, opens and empties) a regular file; -1 with
// `exists` set when a new file was wanted and the name is taken.
int OpenRegular(const std::string& utf8Path, bool overwrite, bool* exists, std::string* reason);
// Bytes written, or -1 with the system error in *error.
int Write(int fd, const uint8_t* data, int size, int* error);
int64_t Seek(int fd, int64_t offset, int whence);
int64_t Size(int fd);
void Close(int fd);
}  // namespace outputfile
