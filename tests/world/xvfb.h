// A private virtual X display (Xvfb) for one test, stopped on destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace testing_world {

// One screen of an Xvfb display.
struct XvfbScreen {
  int width = 1920;
  int height = 1080;
  int depth = 24;
};

// How an Xvfb display is laid out.
struct XvfbOptions {
  // More than one screen joins them with Xinerama and turns RandR off, which is how the screen
  // capture gets to list one entry per monitor.
  std::vector<XvfbScreen> screens = {XvfbScreen{}};
  std::vector<std::string> extraArgs;
  std::chrono::milliseconds startTimeout = std::chrono::seconds(20);

  // 1920x1080 plus 1280x720, both at 0,0 (Xinerama puts each head at the origin).
  static XvfbOptions dualScreen();
  static XvfbOptions singleScreen(int width, int height, int depth = 24);
};

// Starts Xvfb on a free display number (it picks one itself through -displayfd).
class Xvfb {
 public:
  using Options = XvfbOptions;

  // nullptr with `error` set when the server does not come up.
  static std::unique_ptr<Xvfb> start(const Options& options = {}, std::string* error = nullptr);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N".
  const std::string& display() const { return display_; }
  int displayNumber() const { return number_; }
  pid_t pid() const { return process_->pid(); }
  bool running() const { return process_->running(); }
  const std::vector<XvfbScreen>& screens() const { return screens_; }
  // "DISPLAY=:N" and an XAUTHORITY that points at nothing of the user's.
  std::vector<std::string> environment() const;
  // Whatever the server printed so far.
  std::string log() const;

  // Terminates the server and waits for it (also done by the destructor).
  void stop();

 private:
  Xvfb() = default;
  std::unique_ptr<testing_support::TempDir> folder_;
  std::unique_ptr<testing_support::Subprocess> process_;
  std::string display_;
  int number_ = -1;
  std::vector<XvfbScreen> screens_;
};

}  // namespace testing_world
