// A headless Wayland desktop for one test: a session bus, PipeWire with WirePlumber and its
// PulseAudio server, sway (headless, rendering with pixman, XWayland beside it), the ScreenCast
// portal's wlroots back-end and the portal itself; all stopped on destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "world/audio_meter.h"
#include "world/tone.h"
#include "world/wayland_pointer.h"

namespace testing_world {

// What the system's screen-sharing dialog does when it is shown (a program of the world's in
// the dialog's place, which counts how often it was shown).
enum class ScreenDialog {
  Picks,         // picks the one output
  Cancels,       // the user closes it
  NeverAnswers,  // nobody clicks
};

struct WaylandWorldOptions {
  int width = 1920;
  int height = 1080;
  // Without the portal, no ScreenCast is offered at all.
  bool portal = true;
  ScreenDialog dialog = ScreenDialog::Picks;
  std::chrono::milliseconds startTimeout = std::chrono::seconds(30);
};

class WaylandWorld {
 public:
  using Options = WaylandWorldOptions;

  // The sinks and sources that pipewire-pulse offers, named as the PulseWorld's are.
  static constexpr const char* kDesktopSink = "kelvora_desktop";
  static constexpr const char* kMicFeedSink = "kelvora_micfeed";
  static constexpr const char* kMicSource = "kelvora_mic";
  static constexpr const char* kOutputName = "HEADLESS-1";

  // Skips (with `error` set) when a program the world needs is missing; nullptr with `error`
  // set when a part does not come up.
  static std::unique_ptr<WaylandWorld> start(const Options& options = {},
                                             std::string* error = nullptr);
  ~WaylandWorld();
  WaylandWorld(const WaylandWorld&) = delete;
  WaylandWorld& operator=(const WaylandWorld&) = delete;

  // Whether this machine has what the world is made of (and why not).
  static bool available(std::string* missing = nullptr);

  // Every K=V a client of this desktop needs: WAYLAND_DISPLAY, the session bus, the sound
  // server, private HOME and XDG folders; with `xwayland`, XWayland's DISPLAY too.
  std::vector<std::string> environment(bool xwayland = true) const;
  // Names to drop from the inherited environment.
  static std::vector<std::string> variablesToUnset();

  // Puts the pointer at x, y of the screen. The headless desktop has no pointer device, and so
  // shows no cursor, until the first move gives it one (a virtual pointer, kept with the world).
  bool movePointer(int x, int y, std::string* error = nullptr);

  // How often the screen-sharing dialog was shown.
  int dialogsShown() const;

  const std::filesystem::path& tempDir() const { return folder_->path(); }
  std::filesystem::path dataHome() const { return tempDir() / "data"; }
  const std::string& xDisplay() const { return xDisplay_; }

  std::unique_ptr<Tone> playIntoDesktop(double hz, double amplitude = 0.5,
                                        std::string* error = nullptr) const;
  std::unique_ptr<Tone> playIntoMicrophone(double hz, double amplitude = 0.5,
                                           std::string* error = nullptr) const;
  int pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;

  // The desktop's own processes (bus, sound server, compositor, portal), for benchmarks that
  // count what the desktop spends beside the recorder.
  std::vector<pid_t> pids() const;

  // Stops the ScreenCast portal and its back-end (what a user's "stop sharing" ends too).
  void stopPortal();
  // What the portal's parts logged.
  std::string portalLog() const;

 private:
  WaylandWorld() = default;
  std::unique_ptr<testing_support::Subprocess> spawn(const std::string& name,
                                                      std::vector<std::string> argv,
                                                      std::vector<std::string> env,
                                                      std::string* error) const;
  bool waitForBusName(const std::string& name, std::string* error) const;
  // What PipeWire, WirePlumber and pipewire-pulse logged, for a failed start.
  std::string soundServerLog() const;
  // The compositor's socket; clients reach it by path.
  std::filesystem::path waylandSocket() const;

  std::chrono::milliseconds timeout_{};
  int width_ = 0, height_ = 0;
  std::unique_ptr<testing_support::TempDir> folder_;
  std::string xDisplay_;
  // In start order; stopped in reverse.
  std::vector<std::unique_ptr<testing_support::Subprocess>> processes_;
  std::unique_ptr<testing_support::Subprocess> portalBackend_;
  std::unique_ptr<testing_support::Subprocess> portal_;
  std::unique_ptr<WaylandPointer> pointer_;
};

}  // namespace testing_world
