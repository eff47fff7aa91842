// Everything one test's engine runs in: a private display, optionally a private sound server,
// and private home, data and runtime folders, all gone on destruction.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "world/pulse_world.h"
#include "support/temp_dir.h"
#include "world/xvfb.h"

namespace testing_world {

// What a TestWorld is made of.
struct TestWorldOptions {
  XvfbOptions display;
  bool audio = true;
  PulseWorldOptions pulse;
};

// An Xvfb, a PulseWorld (unless audio is off) and a temporary folder, started together.
class TestWorld {
 public:
  using Options = TestWorldOptions;

  // nullptr with `error` set when any part does not come up.
  static std::unique_ptr<TestWorld> start(const Options& options = {},
                                           std::string* error = nullptr);
  ~TestWorld();
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  // Every "K=V" a child (the engine) needs to use only this world: DISPLAY, the sound server's
  // variables, HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, TMPDIR and
  // bus addresses that lead nowhere. Without audio, PULSE_SERVER names a socket that does not
  // exist, so a sound client fails instead of reaching another server.
  std::vector<std::string> environment() const;
  // Names to drop from the inherited environment (Subprocess::Options::unsetEnv), since they
  // would steer a child towards devices or servers outside this world.
  static std::vector<std::string> variablesToUnset();
  // Puts both into `options` for a child of this world; entries already in options.env win.
  void applyTo(testing_support::Subprocess::Options& options) const;

  const std::string& display() const { return xvfb_->display(); }
  Xvfb& xvfb() const { return *xvfb_; }
  // nullptr without audio.
  PulseWorld* pulse() const { return pulse_.get(); }

  const std::filesystem::path& tempDir() const { return folder_->path(); }
  std::filesystem::path home() const { return tempDir() / "home"; }
  std::filesystem::path dataHome() const { return tempDir() / "data"; }

 private:
  TestWorld() = default;
  // Declared first so the servers stop before their folders go.
  std::unique_ptr<testing_support::TempDir> folder_;
  std::unique_ptr<Xvfb> xvfb_;
  std::unique_ptr<PulseWorld> pulse_;
};

}  // namespace testing_world
