#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capturearea.h"
#include "capture/portal/pipewireptr.h"
#include "capture/portal/pixelorder.h"
#include "capture/portal/streamcursor.h"

struct pw_registry;

// One picture of a screen cast in BGRA, rows adjacent.
struct StreamPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// One PipeWire video stream of a screen cast, read through a thread loop of
// its own: the format is negotiated as BGRx, BGRA, RGBx or RGBA of any size
// in memory-mapped buffers (MemPtr or MemFd), and every buffer that arrives
// is copied, newest only, into a BGRA picture of the monitor that readers
// copy from or hold. Streams send a buffer only when the screen changed, so
// the picture stays until the next one. The stream ends when its node is
// removed (the portal stopped the cast) or the stream is disconnected, and
// breaks on an error state or an error of the connection.
//
// Threads: Open, Close and the destructor on the owner's thread; the
// readers (WaitForFormat, WaitForFrame, CopyLatest, Latest, Failed) on any
// thread; the stream's callbacks on PipeWire's thread.
class PipeWireStream {
 public:
  PipeWireStream();
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Connects to the PipeWire remote `fd` (taken over, closed on failure)
  // and to the node. cursorMeta asks for the pointer as metadata. False
  // (logged) when PipeWire refuses.
  bool Open(int fd, uint32_t node, bool cursorMeta);
  void Close();

  // Waits up to timeout microseconds until the size is negotiated.
  bool WaitForFormat(int64_t timeout, int* width, int* height);
  // Waits up to timeout microseconds for a frame later than `seen` (a value
  // of CopyLatest; 0 before the first). False at the deadline or when the
  // stream failed.
  bool WaitForFrame(uint64_t seen, int64_t timeout);
  // Writes the newest picture into the frame of `area` (the monitor's
  // rectangle being (0, 0, width, height)), and the pointer into *cursor
  // when given. Returns the picture's sequence number, 0 when none arrived
  // yet (the frame is left as it was).
  uint64_t CopyLatest(const CaptureArea& area, uint8_t* frame, StreamCursor* cursor);
  // The newest picture itself, and its sequence number (0, and no picture,
  // when none arrived yet). It does not change while it is held: newer
  // buffers are read into other pictures.
  uint64_t Latest(std::shared_ptr<const StreamPicture>* picture);
  // The sequence number of the newest picture (0: none yet).
  uint64_t Sequence();
  // The stream broke or ended after it was opened.
  bool Failed();
  // It ended: its node went away or it was disconnected (a Failed stream
  // that did not break).
  bool Ended();

 private:
  struct Callbacks;
  // What PipeWire's thread and the readers share, under `lock`.
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    int width = 0;
    int height = 0;
    StreamPixelOrder order = StreamPixelOrder::Unknown;
    std::shared_ptr<const StreamPicture> picture;  // the newest, of the current size
    uint64_t sequence = 0;
    StreamCursor cursor;
    bool failed = false;
    bool ended = false;  // with failed: ended rather than broken
  };
  // PipeWire's thread only: every picture made so far. A buffer is read
  // (without the lock) into one that nobody else holds, which then becomes
  // the shared one; there are as many as readers hold at once, plus two.
  std::vector<std::shared_ptr<StreamPicture>> pictures_;
  std::shared_ptr<StreamPicture> FreePicture();
  // The stream's and the core's callbacks, on PipeWire's thread.
  static void HandleState(void* data, int oldState, int state, const char* error);
  static void HandleParam(void* data, uint32_t id, const struct spa_pod* param);
  static void HandleProcess(void* data);
  static void HandleCoreError(void* data, uint32_t id, int seq, int res, const char* message);
  static void HandleGlobalRemove(void* data, uint32_t id);

  void OnFormat(int width, int height, StreamPixelOrder order);
  void OnBuffer();
  // Copies a buffer's picture into `picture` in BGRA; false when the
  // buffer is too small for the negotiated size.
  bool ReadPicture(const struct spa_data& data, StreamPicture* picture);
  // ended: the stream ended (its source went away) rather than broke.
  void OnFailure(const char* reason, bool ended = false);
  void ReadCursor(void* buffer);

  // Reset by Close in the order PipeWire needs, after the loop stopped.
  PwThreadLoopPtr loop_;
  PwContextPtr context_;
  PwCorePtr core_;
  PwStreamPtr stream_;
  pw_registry* registry_ = nullptr;  // tells when the node goes away
  uint32_t node_ = 0;
  std::unique_ptr<Callbacks> callbacks_;
  bool wantCursor_ = false;
  bool closing_ = false;  // set by Close once PipeWire's thread has stopped
  Shared shared_;
};
