// The Windows engine (kelvora-engine.exe from the mingw-w64 cross-build) run under Wine, with
// the fake obs.dll in place of libobs. Each test gets its own installation folder and its own
// Windows user (so its own AppData and logs) inside one Wine prefix shared by the run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/temp_dir.h"

namespace wine {

using testing_support::EngineProcess;
using testing_support::Json;
using namespace std::chrono_literals;

// Where the cross-build put its files; empty when there is none (the tests then skip, or fail
// when KELVORA_REQUIRE_WINDOWS=1, as in CI).
std::filesystem::path windowsBuildDir();
// The Wine loader, or empty when Wine is not installed.
std::filesystem::path wineLoader();
// "Z:" + the Unix path, as Windows programs under Wine name it.
std::string windowsPath(const std::filesystem::path& unixPath);

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The Windows user this test runs as; set before the first launch. Non-ASCII names work.
  void setUser(const std::string& name) { user_ = name; }
  // Copies the engine and the fake libobs into <temp>/<installName>/engine/bin and places
  // the required modules' files in <temp>/<installName>/core.
  void install(const std::string& installName = "Kelvora");
  // Starts the installed engine (install() first if needed) and reads its first line into
  // `ready` (which may be `fatal`).
  void launch(const std::vector<std::string>& extraEnv = {},
              const std::vector<std::string>& arguments = {});
  void launchReady(const std::vector<std::string>& extraEnv = {});

  Json request(const Json& command, std::chrono::milliseconds timeout = 60s);
  void quitCleanly();

  // The user's Local AppData folder, seen from Linux.
  std::filesystem::path localAppData() const;
  std::filesystem::path logsDir() const { return localAppData() / "KelvoraRecorder" / "logs"; }
  // The log file that `ready` named, read from Linux.
  std::string logText() const;

  std::unique_ptr<testing_support::TempDir> temp;
  std::filesystem::path installRoot;
  std::unique_ptr<EngineProcess> engine;
  Json ready;

 private:
  std::filesystem::path prefix_;
  std::unique_ptr<testing_support::TempDir> ownPrefix_;
  std::string user_;
};

}  // namespace wine
