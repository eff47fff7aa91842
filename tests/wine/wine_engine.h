// The Windows engine (kelvora-engine.exe from the mingw-w64 cross-build) run under Wine, from the
// installation that `cmake --install` makes (the real libobs 32.2.2, its modules and helper
// programs), or with the fake obs.dll in its place for what the real library cannot be made to do
// here. Each test gets its own installation folder and its own Windows user (so its own AppData
// and logs) inside one Wine prefix shared by the run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session_service/scripted_session_service.h"
#include "session_service/test_authority.h"
#include "support/engine_process.h"
#include "support/temp_dir.h"
#include "world/test_world.h"

namespace wine {

using testing_support::EngineProcess;
using testing_support::Json;
using namespace std::chrono_literals;

// Where the cross-build put its files; empty when there is none (the tests then skip, or fail
// when KELVORA_REQUIRE_WINDOWS=1, as in CI).
std::filesystem::path windowsBuildDir();
// The test Wine (scripts/wine/test-wine: the system's Wine with a PulseAudio driver that captures
// what the speakers play), or empty when the system's Wine is not installed. It runs a program as
// {testWine(), program, args...} and the prefix's server as {testWine(), "--wineserver", args...}.
std::filesystem::path testWine();
// "Z:" + the Unix path, as Windows programs under Wine name it.
std::string windowsPath(const std::filesystem::path& unixPath);
// A path that a Windows program names (C:\..., Z:\...) as Linux sees it in `prefix`; empty for
// another drive.
std::filesystem::path linuxPath(const std::filesystem::path& prefix,
                                const std::string& windowsPath);

// Copies `installation` (the real library's, by default the cross-build's) into `root`, with
// Wine 10's shader compiler beside the engine (scripts/wine/d3d-compiler.sh): its Direct3D 11
// module needs it under Wine 8. False with `error` set when a file cannot be copied.
bool installRealEngine(const std::filesystem::path& root, std::string* error,
                       const std::filesystem::path& installation = {});

// Sets the text value `name` of the registry key `key` (as reg.exe names it) in `prefix`, through
// the test Wine, in the Wine server of the programs whose TMPDIR is `tempDir` (Wine keeps its
// server's socket there, so programs with another TMPDIR have a server and a registry of their
// own); those that watch the key are told. Empty when done, else what went wrong.
std::string setRegistryText(const std::filesystem::path& prefix,
                            const std::filesystem::path& tempDir, const std::string& key,
                            const std::string& name, const std::string& value);

// One run of the Windows engine under the test Wine.
struct WineLaunch {
  std::filesystem::path installRoot;
  std::filesystem::path prefix;
  std::string user;               // the Windows user, so its own AppData and logs
  std::filesystem::path tempDir;  // the engine's TMPDIR
  bool realLibrary = true;
  // The display and sound server, if any: Wine takes DISPLAY and PULSE_* from its environment.
  const testing_world::TestWorld* world = nullptr;
  std::vector<std::string> extraEnv, arguments;
};
EngineProcess::Options wineEngineOptions(const WineLaunch& launch);

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The Windows user this test runs as; set before the first launch. Non-ASCII names work.
  void setUser(const std::string& name) { user_ = name; }
  enum class Library { Real, Fake };
  // Copies the installation into <temp>/<installName>; with the real library, Wine 10's shader
  // compiler goes beside the engine (scripts/wine/d3d-compiler.sh). With the fake, only the engine
  // and the fake obs.dll go into engine/bin, and the required modules' files in core are stand-ins.
  void install(const std::string& installName = "Kelvora", Library library = Library::Real);
  // Stand-ins in the real installation for hardware this machine lacks (tests/fakes, cross-built
  // in tests/windows), so that the real hardware encoder modules register their encoders:
  // NVIDIA's driver DLLs beside the engine, where obs-nvenc and the real obs-nvenc-test.exe load
  // them, and an obs-qsv-test.exe that tells obs-qsv11 of an Intel GPU. Call after install().
  void installFakeNvidiaDriver();
  void installFakeIntelGpuCheck();
  // Makes the screen capture of Windows 8 and later record under Wine, whose desktop duplication
  // is a stub: the fake duplication (tests/fakes) takes the place of the optional obs-qsv11 module,
  // so it loads after win-capture and before any capture starts. Call after install().
  void installFakeDesktopDuplication();
  // Runs this test's engines in a Wine prefix of its own that reports Windows 10 (the shared one
  // reports Windows 7, where win-capture registers its GDI screen capture). Call before launch().
  void reportWindows10();
  // Runs this test's engines in a Wine prefix of its own, set up before the first one starts:
  // for a test that changes what the prefix holds for every user (the registry's HKCU is one
  // per prefix). Call before launch().
  void useOwnPrefix();
  const std::filesystem::path& prefix() const { return prefix_; }
  const std::string& user() const { return user_; }
  // A display for Wine (the real libobs renders through it) and, with `options.audio`, a private
  // sound server that Wine presents as WASAPI devices. launch() starts one without audio when the
  // real library runs and there is none yet.
  void startWorld(const testing_world::TestWorld::Options& options);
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
  std::unique_ptr<testing_world::TestWorld> world;
  std::filesystem::path installRoot;
  Library library = Library::Real;
  std::unique_ptr<EngineProcess> engine;
  Json ready;

 private:
  std::filesystem::path prefix_;
  std::unique_ptr<testing_support::TempDir> ownPrefix_;
  std::string user_;
};

// A session token that the engine sends unchanged.
inline constexpr const char* kToken = "abcDEF123+/-_=";

// The session check through WinHTTP against a local service that the engine trusts through a
// private authority (KELVORA_CA_FILE), seen through `start`.
class WineSessionTest : public WineTest {
 protected:
  void SetUp() override;

  // Engine environment entries that point the session check at `hostAndPort` and trust the
  // private authority.
  std::vector<std::string> trusting(const std::string& hostAndPort) const;
  // `start` with kToken into C:\rec (nothing configured: a verified session goes on to
  // "not_configured").
  Json start();
  static bool carriesCookie(const session_service::RecordedRequest& request);
  // The run's log says that a check got no answer, starting with `why`.
  void expectUnansweredCheckLogged(const std::string& why) const;

  std::unique_ptr<session_service::TestAuthority> authority_;
  std::filesystem::path caFile_;
  std::unique_ptr<session_service::ScriptedSessionService> service_;
};

}  // namespace wine
