#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capturetypes.h"

#include "engine/encoderloop.h"
#include "engine/framequeue.h"
#include "engine/worker.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

// What changed in a queued picture since the picture queued before it.
struct FrameChange {
  bool known = false;             // false: it may have changed anywhere
  std::vector<ScreenRect> rects;  // picture pixels; empty and known: nothing
};

// An H.264 encoder with its own queue and worker thread.
//
// An encoder is made as FinalEncoder<TheEncoder> (below); TheEncoder alone
// is abstract. Its worker runs TheEncoder's Run and Finish, so it must stop
// before any of TheEncoder's members go: FinalEncoder's destructor stops it
// first, and no encoder has to remember to.
//
// Threads: Init, Start, Stop and destruction on the owner's thread;
// PushFrame on the producer (screen-capture) thread; the packet and error
// callbacks on the worker.
class VideoEncoderInterface {
 public:
  VideoEncoderInterface();
  virtual ~VideoEncoderInterface();

  virtual bool IsSupported() = 0;
  // 0 on success (also when already initialised); 2 codec missing, 3 no
  // context, 4 open failed, 5 no picture buffer.
  // frameRate in frames per second, a fraction (30000/1001 for "29.97").
  virtual int Init(int width, int height, AVRational frameRate, int quality, int keyFrameSeconds) = 0;
  int Init(int width, int height, int frameRate, int quality, int keyFrameSeconds) {
    return Init(width, height, AVRational{frameRate, 1}, quality, keyFrameSeconds);
  }
  virtual int PixelFormat() const = 0;
  virtual int ExtradataSize() const = 0;
  virtual const uint8_t* Extradata() const = 0;

  // -1 when not initialised; 0 otherwise (starts the worker unless running).
  int Start();
  // Stops the worker after it has encoded what is queued and flushed.
  void Stop();
  // Queues a copy of one packed picture (PixelFormat(), output size) with
  // the frame's pts and pkt_dts. -1 when the queue had no room (dropped).
  int PushFrame(const uint8_t* bytes, int count, const AVFrame* frame);
  // The same without the copy: room for one packed picture of count bytes
  // in the queue (null: no room, the frame is dropped), to be filled and
  // then queued with CommitFrame.
  uint8_t* ReserveFrame(int count);
  // `change` (null: not known) tells an encoder that TakesChanges what
  // changed since the picture committed before.
  void CommitFrame(const AVFrame* frame, const FrameChange* change = nullptr);
  // Whether the encoder uses what CommitFrame says changed.
  virtual bool TakesChanges() const { return false; }
  virtual void Release() = 0;

  // How many pictures of `pictureSize` bytes the queue holds: kQueuedPictures,
  // fewer for pictures so large that they would take more than
  // kQueueBytes, but never fewer than kMinQueuedPictures.
  static int QueuedPictures(int pictureSize);
  static constexpr int kQueuedPictures = 16;  // half a second at 30 fps
  static constexpr int kMinQueuedPictures = 4;
  // 8 pictures of 3840x2160: x264's first pictures at that size take long
  // (it touches its frame memory), and on two cores 5 lost a frame or two.
  static constexpr int64_t kQueueBytes = 96 * 1024 * 1024;
  // Pictures the queue holds, once Init has sized it.
  int QueueCapacity() const { return queuedPictures_; }

  uint64_t DroppedFrames() const { return queue_.Dropped(); }
  uint64_t EncodedFrames() const { return encodedFrames_; }
  size_t QueuedFrames() const { return queue_.Pending(); }

  PacketCallback packetCallback;
  ErrorCallback errorCallback;

 protected:
  // Worker body: encodes everything queued.
  virtual void Run() = 0;
  // Worker end: encodes what is left and flushes the codec.
  virtual void Finish() = 0;

  // Init: sizes the queue for QueuedPictures(pictureSize) pictures of
  // pictureSize bytes. False when the memory cannot be had.
  bool SizeQueue(int pictureSize);

  // Worker: what changed in the next picture taken from the queue, in
  // commit order (only for an encoder that TakesChanges).
  FrameChange NextChange();

  FrameQueue queue_;
  std::atomic<bool> initialized_{false};
  std::atomic<uint64_t> encodedFrames_{0};

 private:
  template <class Encoder>
  friend class FinalEncoder;
  // Defined by FinalEncoder only (never called): what keeps an encoder
  // from being made without it.
  virtual void StopsWorkerFirst() = 0;

  int queuedPictures_ = 0;
  std::mutex changesMutex_;
  std::deque<FrameChange> changes_;
  Worker worker_;  // stopped before the derived parts go (FinalEncoder)
};

// The form in which an encoder of the class Encoder is made: on
// destruction the worker stops (encoding what is queued) while the whole
// encoder is still there, then Encoder's members go.
template <class Encoder>
class FinalEncoder final : public Encoder {
 public:
  using Encoder::Encoder;
  ~FinalEncoder() override { this->Stop(); }

 private:
  void StopsWorkerFirst() override {}
};

// Quick Sync when its probe opens, then (on Windows) the graphics hardware's
// encoder through Media Foundation, otherwise the software encoder. The
// probes (each opens an encoder: seconds under Wine) run at the first call;
// their answer is kept for the process until ForgetVideoEncoderProbe. Any
// thread; a call during the probes waits for their answer.
std::unique_ptr<VideoEncoderInterface> CreateVideoEncoder();

// The encoders CreateVideoEncoder chooses between.
enum class VideoEncoderKind { QuickSync, MediaFoundation, Software };
// Runs the probes now, in that order, and names the first that opens (the
// answer is not kept).
VideoEncoderKind ProbeVideoEncoders();
// The next CreateVideoEncoder probes again (an encoder it made did not open:
// the hardware may have gone, the software encoder is then chosen).
void ForgetVideoEncoderProbe();

// Puts an encoder of the caller's making in place of the chosen one for the
// recordings that start from now on; tests use it to make an encoder fail
// on purpose. An empty factory restores the normal choice.
using VideoEncoderFactory = std::function<std::unique_ptr<VideoEncoderInterface>()>;
void SetVideoEncoderFactory(VideoEncoderFactory factory);
