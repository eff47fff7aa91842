/*
 * Runs the Windows engine under Wine for tests: finds the build, assembles an installation,
 * prepares a Wine prefix and talks to the started engine. WineTest::SetUp picks the temporary
 * folder, prefix and user name that the later steps share; install fills installRoot, and launch
 * turns this state into a command and environment through wineEngineOptions. Changes to the
 * installation or prefix therefore belong before launch. WineSessionTest adds a scripted session
 * service whose certificate comes from a test authority. The tests handle files by Unix paths, so
 * windowsPath and linuxPath convert where a path goes to or comes from the engine.
 */
#include "wine/wine_engine.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace wine {

namespace {

const char* const kRequiredModules[] = {"win-capture", "win-wasapi", "obs-ffmpeg", "obs-outputs",
                                        "obs-x264"};

// Decides whether a missing build, Wine or shader compiler fails a test or skips it. Only the
// exact value "1" makes it fail; unset or "true" skips.
bool required() {
  const char* value = std::getenv("KELVORA_REQUIRE_WINDOWS");
  return value && std::string(value) == "1";
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Wine 8's shader compiler cannot compile libobs's Direct3D 11 effects; Wine 10's can, and runs
// under Wine 8 when it sits beside the engine (scripts/wine/d3d-compiler.sh). Empty when it has
// not been made.
fs::path d3dCompilerDir() {
  // The marker file, not the folder, decides: a folder without .complete counts as not made.
  const fs::path dir = KELVORA_WINE_D3D_COMPILER_DIR;
  return fs::exists(dir / ".complete") ? dir : fs::path();
}
const char* const kD3dCompilerFiles[] = {"d3dcompiler_47.dll", "wine10d.dll"};

}  // namespace

fs::path windowsBuildDir() {
  // The environment variable wins over the configured folder, and an empty value counts as unset.
  // If the chosen folder lacks the engine, the result is empty; there is no fallback from one to
  // the other.
  fs::path dir = env("KELVORA_WINDOWS_BUILD").empty() ? fs::path(KELVORA_WINDOWS_BUILD_DIR)
                                                      : fs::path(env("KELVORA_WINDOWS_BUILD"));
  if (!fs::exists(dir / "install" / "engine" / "bin" / "kelvora-engine.exe")) return {};
  return dir;
}

fs::path testWine() {
  return fs::exists("/usr/lib/wine/wine64") ? fs::path(KELVORA_TEST_WINE) : fs::path();
}

// Wine maps drive Z: to the Unix root, so /tmp/x/ca.pem becomes Z:\tmp\x\ca.pem. The path must be
// absolute: without its leading slash the result would be relative to the current folder of Z:.
std::string windowsPath(const fs::path& unixPath) {
  std::string path = unixPath.string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

fs::path linuxPath(const fs::path& prefix, const std::string& windowsPath) {
  if (windowsPath.size() < 3 || windowsPath[1] != ':' || windowsPath[2] != '\\') return {};
  std::string rest = windowsPath.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  switch (windowsPath[0]) {
    case 'Z':
    case 'z':
      return fs::path("/") / rest;
    case 'C':
    case 'c':
      return prefix / "drive_c" / rest;
    default:
      return {};
  }
}

bool installRealEngine(const fs::path& root, std::string* error, const fs::path& installation) {
  std::error_code ec;
  fs::copy(installation.empty() ? windowsBuildDir() / "install" : installation, root,
           fs::copy_options::recursive, ec);
  // A successful copy_file clears `ec`, so the loop stops copying after a failure; otherwise a
  // later success would hide it.
  for (const char* file : kD3dCompilerFiles)
    if (!ec) fs::copy_file(d3dCompilerDir() / file, root / "engine" / "bin" / file, ec);
  if (ec && error)
    *error = "cannot install the Windows engine into " + root.string() + ": " + ec.message();
  return !ec;
}

// Returns an empty string on success, else a message with reg's output. /f overwrites an existing
// value without asking, as nobody could answer the prompt.
std::string setRegistryText(const fs::path& prefix, const fs::path& tempDir, const std::string& key,
                            const std::string& name, const std::string& value) {
  std::string out;
  const int status = testing_support::runCommand(
      {testWine().string(), "reg", "add", key, "/v", name, "/d", value, "/f"}, &out,
      {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all", "TMPDIR=" + tempDir.string()});
  return status == 0 ? std::string() : "reg add " + key + " /v " + name + " failed: " + out;
}

EngineProcess::Options wineEngineOptions(const WineLaunch& launch) {
  EngineProcess::Options options;
  options.command = {testWine().string(),
                     (launch.installRoot / "engine" / "bin" / "kelvora-engine.exe").string()};
  options.command.insert(options.command.end(), launch.arguments.begin(), launch.arguments.end());
  options.env = {"WINEPREFIX=" + launch.prefix.string(), "WINEDEBUG=-all", "USER=" + launch.user,
                 "LOGNAME=" + launch.user, "TMPDIR=" + launch.tempDir.string()};
  // Of the world's environment only the display and the PULSE_ entries are passed on; rfind with
  // position 0 tests for a prefix.
  if (launch.world) {
    for (const std::string& entry : launch.world->environment())
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("PULSE_", 0) == 0)
        options.env.push_back(entry);
  }
  // The shader compiler beside the engine (see installRealEngine), not Wine's own.
  if (launch.realLibrary) options.env.push_back("WINEDLLOVERRIDES=d3dcompiler_47=n");
  options.env.insert(options.env.end(), launch.extraEnv.begin(), launch.extraEnv.end());
  // These names are dropped from what the test inherits, so a developer's own settings do not
  // reach the engine. DISPLAY and WINEDLLOVERRIDES can also stand in `env` above, with the values
  // meant for this launch.
  options.unsetEnv = {"DISPLAY",
                      "WAYLAND_DISPLAY",
                      "KELVORA_SERVICE_HOST",
                      "KELVORA_CA_FILE",
                      "KELVORA_FAKE_OBS_STARTUP",
                      "LOCALAPPDATA",
                      "APPDATA",
                      "USERPROFILE",
                      "WINEDLLOVERRIDES"};
  return options;
}

// FAIL and GTEST_SKIP both return from here, so after either one the folder, prefix and user name
// stay unset, and TearDown has to cope with that.
void WineTest::SetUp() {
  if (windowsBuildDir().empty() || testWine().empty()) {
    if (required()) FAIL() << "the Windows build or Wine is missing";
    GTEST_SKIP() << "no Windows build (scripts/build-windows.sh) or no Wine";
  }
  if (d3dCompilerDir().empty()) {
    if (required()) FAIL() << "Wine 10's shader compiler is not in " KELVORA_WINE_D3D_COMPILER_DIR;
    GTEST_SKIP() << "Wine 10's shader compiler is not in " KELVORA_WINE_D3D_COMPILER_DIR
                 << "; run scripts/build-windows.sh";
  }
  temp = testing_support::TempDir::create("kelvora-wine-");
  ASSERT_TRUE(temp);
  // The run's shared prefix (set up once by the test fixture of ctest), else one of our own.
  prefix_ = env("KELVORA_WINE_PREFIX");
  if (prefix_.empty()) {
    ownPrefix_ = testing_support::TempDir::create("kelvora-wineprefix-");
    ASSERT_TRUE(ownPrefix_);
    prefix_ = ownPrefix_->path();
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  user_ = std::string("k") + std::to_string(std::random_device{}() % 1000000) + "-" + info->name();
}

void WineTest::TearDown() {
  // The engine goes first, since it may still have files open in the user's folder.
  engine.reset();
  // The check for an empty user name matters: after a skipped SetUp the path would otherwise end
  // at "users" and remove the folders of all users in the prefix.
  if (!prefix_.empty() && !user_.empty()) {
    std::error_code ec;
    fs::remove_all(prefix_ / "drive_c" / "users" / user_, ec);
  }
  // Only a prefix of our own has its server killed; a shared one may be serving other tests.
  if (ownPrefix_) {
    // The engines' server: the one of their TMPDIR.
    testing_support::runCommand(
        {testWine().string(), "--wineserver", "-k"}, nullptr,
        {"WINEPREFIX=" + prefix_.string(), "TMPDIR=" + temp->path().string()});
  }
}

// Builds the installation under the test's temporary folder. The real library copies the whole
// build; the fake needs only the engine, the fake obs.dll and placeholder modules. The copies on
// the fake path throw on failure, also when a file is already there, so a second install needs
// another name.
void WineTest::install(const std::string& installName, Library which) {
  library = which;
  installRoot = temp->path() / installName;
  const fs::path bin = installRoot / "engine" / "bin";
  const fs::path build = windowsBuildDir();
  if (which == Library::Real) {
    std::string error;
    ASSERT_TRUE(installRealEngine(installRoot, &error)) << error;
    return;
  }
  fs::create_directories(bin);
  fs::copy_file(build / "install" / "engine" / "bin" / "kelvora-engine.exe", bin / "kelvora-engine.exe");
  // The fake stands where the real obs.dll stands in an installation: beside the engine.
  fs::copy_file(build / "windows-tests" / "obs.dll", bin / "obs.dll");
  for (const char* module : kRequiredModules) {
    fs::create_directories(installRoot / "core" / module);
    std::ofstream(installRoot / "core" / module / (std::string(module) + ".dll"))
        << "stands in for the module; the fake libobs only checks that it exists";
  }
}

// One fake DLL plays all three driver libraries under their names. It needs an earlier install,
// which sets installRoot and creates the bin folder.
void WineTest::installFakeNvidiaDriver() {
  const fs::path fake = windowsBuildDir() / "windows-tests" / "kelvora-fake-nvidia-driver.dll";
  for (const char* name : {"nvEncodeAPI64.dll", "nvcuda.dll", "nvml.dll"})
    fs::copy_file(fake, installRoot / "engine" / "bin" / name);
}

void WineTest::installFakeIntelGpuCheck() {
  fs::copy_file(windowsBuildDir() / "windows-tests" / "kelvora-fake-qsv-test.exe",
                installRoot / "engine" / "bin" / "obs-qsv-test.exe",
                fs::copy_options::overwrite_existing);
}

// copy_file does not create folders, and a fake install makes none for obs-qsv11, so this needs an
// installation of the real library.
void WineTest::installFakeDesktopDuplication() {
  fs::copy_file(windowsBuildDir() / "windows-tests" / "kelvora-fake-desktop-duplication.dll",
                installRoot / "core" / "obs-qsv11" / "obs-qsv11.dll",
                fs::copy_options::overwrite_existing);
}

void WineTest::useOwnPrefix() {
  ownPrefix_ = testing_support::TempDir::create("kelvora-wineprefix-");
  ASSERT_TRUE(ownPrefix_);
  prefix_ = ownPrefix_->path();
  // Set up now (about 13 s), so that the engine's start waits for nothing of it. Wine's own
  // errors (on standard error) say why a set-up failed: it ends with the low byte of an
  // NTSTATUS then, as 53 for a DLL not found.
  std::string out;
  // The shell receives Wine's path as $0 and is replaced by it through exec; it is there for 2>&1,
  // which brings Wine's errors into `out` for the failure message.
  ASSERT_EQ(
      testing_support::runCommand(
          {"/bin/sh", "-c", "exec \"$0\" wineboot --init 2>&1", testWine().string()}, &out,
          {"WINEPREFIX=" + prefix_.string(), "WINEDEBUG=-all", "TMPDIR=" + temp->path().string()},
          std::chrono::seconds(180)),
      0)
      << out;
}

// Makes Wine present itself as Windows 10 through its Version setting. The setting holds for the
// whole prefix, so it goes into one of our own and leaves the shared prefix alone.
void WineTest::reportWindows10() {
  ownPrefix_ = testing_support::TempDir::create("kelvora-wineprefix-");
  ASSERT_TRUE(ownPrefix_);
  prefix_ = ownPrefix_->path();
  const std::vector<std::string> env = {"WINEPREFIX=" + prefix_.string(), "WINEDEBUG=-all"};
  std::string out;
  // The first command of a prefix sets it up (about 13 s).
  ASSERT_EQ(testing_support::runCommand({testWine().string(), "reg", "add", "HKCU\\Software\\Wine",
                                         "/v", "Version", "/d", "win10", "/f"},
                                        &out, env),
            0)
      << out;
  // Waits until the prefix's server has ended, by which time it has saved the registry; the engine
  // then starts with a new server that reads the setting.
  ASSERT_EQ(testing_support::runCommand({testWine().string(), "--wineserver", "-w"}, &out, env), 0) << out;
}

void WineTest::startWorld(const testing_world::TestWorld::Options& options) {
  std::string error;
  world = testing_world::TestWorld::start(options, &error);
  ASSERT_TRUE(world) << error;
}

void WineTest::launch(const std::vector<std::string>& extraEnv,
                      const std::vector<std::string>& arguments) {
  if (installRoot.empty()) install();
  // The real library gets a world even if the test started none, because wineEngineOptions takes
  // the display from it; audio is left out.
  if (library == Library::Real && !world) {
    testing_world::TestWorld::Options silent;
    silent.audio = false;
    // A fatal failure inside startWorld returns only from startWorld, so it is checked here to
    // stop the launch as well.
    ASSERT_NO_FATAL_FAILURE(startWorld(silent));
  }
  const EngineProcess::Options options = wineEngineOptions({.installRoot = installRoot,
                                                            .prefix = prefix_,
                                                            .user = user_,
                                                            .tempDir = temp->path(),
                                                            .realLibrary = library == Library::Real,
                                                            .world = world.get(),
                                                            .extraEnv = extraEnv,
                                                            .arguments = arguments});
  // Wine's services, started by the first engine of a prefix, hold its standard error open: the
  // previous engine is let go (and Wine with it) before the next one starts, or neither ends.
  engine.reset();
  std::string error;
  engine = EngineProcess::start(options, &error);
  ASSERT_TRUE(engine) << error;
  // A new prefix takes Wine about 13 s to set up; a loaded machine more.
  auto first = engine->nextEvent(180s);
  ASSERT_TRUE(first) << "no first line; stderr:\n" << engine->stderrText();
  // Keeps the first event whatever its name, so a test can examine a start that was refused;
  // launchReady is the one that insists on "ready".
  ready = *first;
}

void WineTest::launchReady(const std::vector<std::string>& extraEnv) {
  ASSERT_NO_FATAL_FAILURE(launch(extraEnv));
  ASSERT_EQ(ready["event"], "ready") << ready.dump() << "\nstderr:\n" << engine->stderrText();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Periodic levels
// and stats are passed over; on a time-out the test is marked failed and the caller gets an empty
// object.
Json WineTest::request(const Json& command, std::chrono::milliseconds timeout) {
  EXPECT_TRUE(engine->send(command));
  auto answer = engine->nextAnswer(timeout);
  EXPECT_TRUE(answer) << "no answer to " << command.dump() << "; stderr:\n" << engine->stderrText();
  return answer ? *answer : Json::object();
}

// Checks the whole ending in order: the command is accepted, the "exited" event arrives, then the
// process ends with status 0.
void WineTest::quitCleanly() {
  ASSERT_TRUE(engine->send(R"({"cmd":"quit"})"));
  ASSERT_TRUE(engine->waitFor("exited", 60s)) << engine->stderrText();
  EXPECT_EQ(engine->waitExit(60s), 0);
}

fs::path WineTest::localAppData() const {
  return prefix_ / "drive_c" / "users" / user_ / "AppData" / "Local";
}

// Needs a launch before it, which fills `ready`. Without a log_file entry the default empty string
// makes linuxPath return an empty path, and the result is empty text.
std::string WineTest::logText() const {
  // The event names the file as Windows sees it: C:\users\<user>\AppData\Local\...
  const fs::path file = linuxPath(prefix_, ready.value("log_file", std::string()));
  return file.empty() ? std::string() : testing_support::readFile(file);
}

void WineSessionTest::SetUp() {
  WineTest::SetUp();
  // A skip or fatal failure in the base SetUp returns only from that function; without this check
  // the code below would use a `temp` that may be null.
  if (IsSkipped() || HasFatalFailure()) return;
  authority_ = session_service::TestAuthority::create("kelvora wine test authority");
  ASSERT_TRUE(authority_);
  caFile_ = temp->path() / "ca.pem";
  ASSERT_TRUE(authority_->writeCertificatePem(caFile_));
  service_ = session_service::ScriptedSessionService::start(
      authority_->issue("DNS:localhost,IP:127.0.0.1"));
  ASSERT_TRUE(service_);
}

// The engine is a Windows program, so it gets the certificate file's path in its Z: form.
std::vector<std::string> WineSessionTest::trusting(const std::string& hostAndPort) const {
  return {"KELVORA_SERVICE_HOST=" + hostAndPort, "KELVORA_CA_FILE=" + windowsPath(caFile_)};
}

Json WineSessionTest::start() {
  return request({{"cmd", "start"}, {"session", kToken}, {"directory", "C:\\rec"}}, 120s);
}

bool WineSessionTest::carriesCookie(const session_service::RecordedRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (name == "Cookie") return true;
  return false;
}

// Looks for the start of the message, so `why` may be just the beginning of the logged reason; on
// failure the whole log is printed.
void WineSessionTest::expectUnansweredCheckLogged(const std::string& why) const {
  const std::string log = logText();
  EXPECT_NE(log.find("[warn] session check failed: no answer: " + why), std::string::npos)
      << why << "\n" << log;
}

}  // namespace wine
