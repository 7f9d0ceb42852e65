#include "capture/x11/xshmsegment.h"

#include <cerrno>

#include <glog/logging.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include "capture/x11/ximagearea.h"

namespace {

// The server and this process share memory only over a local socket; a
// server elsewhere would attach its own segment of the same id.
bool IsLocalConnection(Display* display) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return address.ss_family == AF_UNIX;
}

}  // namespace

bool XShmSegment::Create(X11Connection& owner, int width, int height) {
  Destroy();
  connection_ = &owner;
  Display* display = owner.GetDisplay();
  if (!XShmQueryExtension(display)) {
    LOG(ERROR) << "the X server has no MIT-SHM";
    return false;
  }
  if (!IsLocalConnection(display)) {
    LOG(ERROR) << "the X server is not local, shared memory is not used";
    return false;
  }
  if (!Attach(width, height)) {
    Destroy();
    return false;
  }
  return true;
}

bool XShmSegment::Attach(int width, int height) {
  Display* display = connection_->GetDisplay();
  const int screen = DefaultScreen(display);
  image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, nullptr,
                           &info_, width, height);
  if (image_ == nullptr || !IsBgrxImage(image_)) {
    LOG(ERROR) << "create shm image failed: the root window is not 32-bit BGRX";
    return false;
  }
  info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
  if (info_.shmid < 0) {
    LOG(ERROR) << "shmget failed:" << errno;
    return false;
  }
  info_.shmaddr = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
  if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
    LOG(ERROR) << "shmat failed:" << errno;
    shmctl(info_.shmid, IPC_RMID, nullptr);
    info_.shmaddr = nullptr;
    return false;
  }
  image_->data = info_.shmaddr;
  info_.readOnly = False;
  connection_->TakeError();
  attached_ = XShmAttach(display, &info_) != 0;
  const int error = connection_->SyncAndTakeError();
  // Attached by the server now (or never): the memory goes away with the
  // last detach, even if this process dies.
  shmctl(info_.shmid, IPC_RMID, nullptr);
  if (!attached_ || error != 0 || connection_->IsLost()) {
    LOG(ERROR) << "attach shm segment failed:" << error;
    attached_ = attached_ && error == 0;
    return false;
  }
  return true;
}

void XShmSegment::Destroy() {
  if (connection_ != nullptr && connection_->IsOpen() && attached_) {
    XShmDetach(connection_->GetDisplay(), &info_);
    if (!connection_->IsLost()) connection_->SyncAndTakeError();
  }
  attached_ = false;
  if (image_ != nullptr) {
    image_->data = nullptr;  // the segment is not the image's to free
    DestroyXImage(image_);
    image_ = nullptr;
  }
  if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
  info_ = XShmSegmentInfo{};
  connection_ = nullptr;
}

bool XShmSegment::Get(int x, int y) {
  if (image_ == nullptr || !attached_ || connection_->IsLost()) return false;
  return XShmGetImage(connection_->GetDisplay(), connection_->GetRoot(), image_, x, y, AllPlanes) != 0;
}

bool XShmSegment::GetRect(int x, int y, int width, int height) {
  if (image_ == nullptr || width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > static_cast<int64_t>(image_->width) * image_->height) {
    return false;
  }
  // The server writes rows of the requested width, packed, at the image's
  // offset in the segment: the same image, briefly that size.
  const int fullWidth = image_->width;
  const int fullHeight = image_->height;
  const int fullStride = image_->bytes_per_line;
  image_->width = width;
  image_->height = height;
  image_->bytes_per_line = width * 4;
  const bool got = Get(x, y);
  image_->width = fullWidth;
  image_->height = fullHeight;
  image_->bytes_per_line = fullStride;
  return got;
}
