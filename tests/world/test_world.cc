/*
 * Builds the surroundings of one test and turns them into an environment for child processes.
 * start() makes the folders, then the display, then the sound server if audio is on, and gives up
 * at the first failure, which also destroys the parts already up. environment() layers the
 * variables of those parts, and applyTo() puts the caller's own entries on top.
 */
#include "world/test_world.h"

#include "world/env_list.h"

namespace testing_world {

namespace fs = std::filesystem;

std::unique_ptr<TestWorld> TestWorld::start(const Options& options, std::string* error) {
  auto fail = [&](const std::string& what) -> std::unique_ptr<TestWorld> {
    if (error) *error = what;
    return nullptr;
  };
  std::unique_ptr<TestWorld> w(new TestWorld());
  std::string why;
  w->folder_ = testing_support::TempDir::create("kelvora-world-", &why);
  if (!w->folder_) return fail(why);
  // Owner-only access is what the XDG rules demand of the folder used as XDG_RUNTIME_DIR.
  for (const char* sub : {"home", "data", "config", "cache", "runtime", "tmp"})
    if (!w->folder_->makeDir(sub, fs::perms::owner_all, &why)) return fail(why);
  // Without this setting a PulseAudio client that finds no server may launch a daemon itself;
  // environment() points PULSE_CLIENTCONFIG at the file.
  if (!options.audio &&
      !w->folder_->writeFile("no-sound-client.conf", "autospawn = no\n", &why))
    return fail(why);

  w->xvfb_ = Xvfb::start(options.display, &why);
  if (!w->xvfb_) return fail("display: " + why);
  if (options.audio) {
    w->pulse_ = PulseWorld::start(options.pulse, &why);
    if (!w->pulse_) return fail("sound server: " + why);
  }
  return w;
}

TestWorld::~TestWorld() {
  // Both servers are stopped in this body, sound first; folder_ is a member and goes only after
  // it.
  pulse_.reset();
  xvfb_.reset();
}

std::vector<std::string> TestWorld::environment() const {
  const fs::path& dir = tempDir();
  std::vector<std::string> env = xvfb_->environment();
  if (pulse_) {
    mergeVars(env, pulse_->environment());
  } else {
    mergeVars(env, {"PULSE_SERVER=unix:" + (dir / "no-sound-server").string(),
                    "PULSE_CLIENTCONFIG=" + (dir / "no-sound-client.conf").string(),
                    "PULSE_RUNTIME_PATH=" + (dir / "runtime").string()});
  }
  // Later entries win: the world's own folders replace the sound server's private HOME.
  mergeVars(env, {"HOME=" + home().string(),
                  "XDG_DATA_HOME=" + dataHome().string(),
                  "XDG_CONFIG_HOME=" + (dir / "config").string(),
                  "XDG_CACHE_HOME=" + (dir / "cache").string(),
                  "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                  "TMPDIR=" + (dir / "tmp").string(),
                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
                  "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()});
  return env;
}

std::vector<std::string> TestWorld::variablesToUnset() {
  return {"WAYLAND_DISPLAY", "PULSE_SINK", "PULSE_SOURCE", "PULSE_PROP", "XDG_SESSION_TYPE",
          "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "SESSION_MANAGER"};
}

void TestWorld::applyTo(testing_support::Subprocess::Options& options) const {
  std::vector<std::string> env = environment();
  // Merged last so that a test's own HOME, for example, replaces the world's.
  mergeVars(env, options.env);
  options.env = std::move(env);
  // Appended, so names the caller already wanted dropped stay in the list.
  for (auto& name : variablesToUnset()) options.unsetEnv.push_back(name);
}

}  // namespace testing_world
