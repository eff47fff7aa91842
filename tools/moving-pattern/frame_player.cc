/*
 * Holds one frame in an XImage that is filled from a file descriptor and then put on the window.
 * create() tries shared memory first and falls back to a heap buffer; after that readFrame() and
 * show() work the same on either kind. Both use the same pixels, so a frame has to be shown before
 * the next one is read into the same player.
 */
#include "frame_player.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace moving_pattern {

namespace {

// File-level because an Xlib error handler receives no user pointer to report through.
bool attachFailed = false;

// Replaces Xlib's default handler, which would end the program, while the attach is tried.
int noteAttachError(Display*, XErrorEvent*) {
  attachFailed = true;
  return 0;
}

}  // namespace

std::unique_ptr<FramePlayer> FramePlayer::create(PatternWindow& window, int width, int height,
                                                 std::string* error) {
  std::unique_ptr<FramePlayer> p(new FramePlayer(window));
  p->width_ = width;
  p->height_ = height;
  p->gc_ = XCreateGC(window.display(), window.window(), 0, nullptr);
  if (XShmQueryExtension(window.display()) && p->attachSharedMemory()) return p;

  // Allocated with malloc because XDestroyImage releases this buffer with free.
  char* data = static_cast<char*>(std::malloc(static_cast<size_t>(width) * height * 4));
  if (!data) {
    *error = "out of memory for a frame";
    return nullptr;
  }
  p->image_ = XCreateImage(window.display(), window.visual(),
                           static_cast<unsigned>(window.depth()), ZPixmap, 0, data,
                           static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                           width * 4);
  if (!p->image_ || p->image_->bits_per_pixel != 32) {
    *error = "the display does not take 32-bit images";
    return nullptr;
  }
  return p;
}

// On failure image_ is null again and shared_ stays false, so create() can start over with a heap
// image.
bool FramePlayer::attachSharedMemory() {
  Display* d = window_.display();
  image_ = XShmCreateImage(d, window_.visual(), static_cast<unsigned>(window_.depth()), ZPixmap,
                           nullptr, &shm_, static_cast<unsigned>(width_),
                           static_cast<unsigned>(height_));
  if (!image_) return false;
  // readFrame() fills the buffer as one run of width * height * 4 bytes, so padded rows would skew
  // the picture.
  if (image_->bits_per_pixel != 32 || image_->bytes_per_line != width_ * 4) {
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height_,
                      IPC_CREAT | 0600);
  if (shm_.shmid < 0) {
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
  shm_.readOnly = True;
  // A server on another machine (or in another IPC namespace) cannot attach: fall back then.
  attachFailed = false;
  // Flushes out errors of earlier requests, so they reach the previous handler and are not taken
  // for a failed attach.
  XSync(d, False);
  auto previous = XSetErrorHandler(noteAttachError);
  bool attached = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm_);
  // XShmAttach only queues the request; a refusal arrives during this sync, while our handler is
  // still in place.
  XSync(d, False);
  XSetErrorHandler(previous);
  // Marked for removal now, so the segment goes away with both of us even after a crash.
  shmctl(shm_.shmid, IPC_RMID, nullptr);
  if (!attached || attachFailed) {
    if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  shared_ = true;
  return true;
}

FramePlayer::~FramePlayer() {
  Display* d = window_.display();
  if (shared_) {
    // The server lets go first, and the sync confirms it, before our own mapping is removed.
    XShmDetach(d, &shm_);
    XSync(d, False);
    shmdt(shm_.shmaddr);
    image_->data = nullptr;
  }
  if (image_) XDestroyImage(image_);
  if (gc_) XFreeGC(d, gc_);
}

// A pipe may hand over less than asked, so this keeps reading until the frame is full: 8294400
// bytes for 1920x1080. A read error also gives false, except EINTR, which is retried.
bool FramePlayer::readFrame(int fd) {
  const size_t size = static_cast<size_t>(width_) * height_ * 4;
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, image_->data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void FramePlayer::show() {
  Display* d = window_.display();
  // Copies the part that frame and window have in common; a larger window keeps its remaining area
  // unpainted.
  const unsigned w = static_cast<unsigned>(std::min(width_, window_.width()));
  const unsigned h = static_cast<unsigned>(std::min(height_, window_.height()));
  if (shared_)
    XShmPutImage(d, window_.window(), gc_, image_, 0, 0, 0, 0, w, h, False);
  else
    XPutImage(d, window_.window(), gc_, image_, 0, 0, 0, 0, w, h);
  // The next frame is read into the same memory, so the server must be done with this one.
  XSync(d, False);
}

}  // namespace moving_pattern
