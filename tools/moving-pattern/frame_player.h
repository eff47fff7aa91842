// Shows raw BGRA frames read from a file descriptor in the pattern window.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>
#include <string>

#include "window.h"

namespace moving_pattern {

// One frame-sized image, in shared memory with the X server when it offers MIT-SHM (then a
// frame costs the server a single copy), else sent over the socket.
class FramePlayer {
 public:
  static std::unique_ptr<FramePlayer> create(PatternWindow& window, int width, int height,
                                             std::string* error);
  ~FramePlayer();
  FramePlayer(const FramePlayer&) = delete;
  FramePlayer& operator=(const FramePlayer&) = delete;

  // Reads one whole frame; false at the end of the input (a partial last frame is dropped).
  bool readFrame(int fd);
  // Puts the frame at the window's top-left corner and waits until the server has it.
  void show();
  bool sharedMemory() const { return shared_; }

 private:
  explicit FramePlayer(PatternWindow& window) : window_(window) {}
  bool attachSharedMemory();

  PatternWindow& window_;
  int width_ = 0, height_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool shared_ = false;
  GC gc_ = nullptr;
};

}  // namespace moving_pattern
