// Base of the end-to-end tests: a private world (display, sound server, folders) and the real
// engine running in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "world/test_world.h"

namespace e2e {

using testing_support::EngineProcess;
using testing_support::Installation;
using testing_support::Json;
using namespace std::chrono_literals;

class EngineTest : public ::testing::Test {
 protected:
  // Starts the world; the engine comes with launch().
  void startWorld(const testing_world::TestWorld::Options& options = {});
  // A world with a display but no sound server, for tests that capture nothing.
  void startSilentWorld();

  // Starts the engine in the world and reads its first line into `ready` (which may be a
  // `fatal` event). Starts a default world first if there is none.
  void launch(const std::vector<std::string>& extraEnv = {},
              const std::filesystem::path& executable = {});
  // launch() and expect `ready`.
  void launchReady(const std::vector<std::string>& extraEnv = {},
                   const std::filesystem::path& executable = {});

  // Environment of the engine in this world.
  std::vector<std::string> engineEnvironment(const std::vector<std::string>& extra) const;

  // Sends `command` and returns the next non-periodic event (fails the test on time-out).
  Json request(const Json& command, std::chrono::milliseconds timeout = 20s);

  // quit, then `exited` and exit code 0.
  void quitCleanly();

  std::filesystem::path logsDir() const;
  // The log file that `ready` named.
  std::string logText() const;

  std::unique_ptr<testing_world::TestWorld> world;
  std::unique_ptr<EngineProcess> engine;
  Json ready;
};

// The generation of the libobs in use (KELVORA_LIBOBS_VERSION): 32, or 30 for 30.2.3.
int libobsGeneration();
// True when the libobs in use is the generation with the hardware encoder modules (32), which
// carries its own FFmpeg and VPL; false for 30.2.3.
bool libobsHasHardwareModules();

// True when some line of `text` matches `pattern` (ECMAScript, whole line).
bool hasLine(const std::string& text, const std::string& pattern);
// How many lines of `text` match `pattern`.
int countLines(const std::string& text, const std::string& pattern);

}  // namespace e2e
