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
  connection = &owner;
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
  Display* display = connection->GetDisplay();
  const int screen = DefaultScreen(display);
  image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, nullptr,
                          &info, width, height);
  if (image == nullptr || !IsBgrxImage(image)) {
    LOG(ERROR) << "create shm image failed: the root window is not 32-bit BGRX";
    return false;
  }
  info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  if (info.shmid < 0) {
    LOG(ERROR) << "shmget failed:" << errno;
    return false;
  }
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  if (info.shmaddr == reinterpret_cast<char*>(-1)) {
    LOG(ERROR) << "shmat failed:" << errno;
    shmctl(info.shmid, IPC_RMID, nullptr);
    info.shmaddr = nullptr;
    return false;
  }
  image->data = info.shmaddr;
  info.readOnly = False;
  connection->TakeError();
  attached = XShmAttach(display, &info) != 0;
  const int error = connection->SyncAndTakeError();
  // Attached by the server now (or never): the memory goes away with the
  // last detach, even if this process dies.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (!attached || error != 0 || connection->IsLost()) {
    LOG(ERROR) << "attach shm segment failed:" << error;
    attached = attached && error == 0;
    return false;
  }
  return true;
}

void XShmSegment::Destroy() {
  if (connection != nullptr && connection->IsOpen() && attached) {
    XShmDetach(connection->GetDisplay(), &info);
    if (!connection->IsLost()) connection->SyncAndTakeError();
  }
  attached = false;
  if (image != nullptr) {
    image->data = nullptr;  // the segment is not the image's to free
    DestroyXImage(image);
    image = nullptr;
  }
  if (info.shmaddr != nullptr) shmdt(info.shmaddr);
  info = XShmSegmentInfo{};
  connection = nullptr;
}

bool XShmSegment::Get(int x, int y) {
  if (image == nullptr || !attached || connection->IsLost()) return false;
  return XShmGetImage(connection->GetDisplay(), connection->GetRoot(), image, x, y, AllPlanes) != 0;
}

bool XShmSegment::GetRect(int x, int y, int width, int height) {
  if (image == nullptr || width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > static_cast<int64_t>(image->width) * image->height) {
    return false;
  }
  // The server writes rows of the requested width, packed, at the image's
  // offset in the segment: the same image, briefly that size.
  const int fullWidth = image->width;
  const int fullHeight = image->height;
  const int fullStride = image->bytes_per_line;
  image->width = width;
  image->height = height;
  image->bytes_per_line = width * 4;
  const bool got = Get(x, y);
  image->width = fullWidth;
  image->height = fullHeight;
  image->bytes_per_line = fullStride;
  return got;
}
