// The whole world: a child started with its environment sees only this world's display,
// sound server and folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <set>

#include "support/subprocess.h"
#include "world/env_list.h"
#include "world/test_world.h"

namespace testing_world {
namespace {

using namespace std::chrono_literals;

// Signal 0 delivers nothing and only checks that the pid exists. ESRCH rules out a process that is
// there but may not be signalled, and an unreaped zombie still counts as present, so true also
// means the child was waited for.
bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// With a start position of 0, rfind can match only at the front and does not search the rest of
// the string.
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Runs `sh -c script` the way a test would start the engine, returning its output.
std::string runInWorld(const TestWorld& world, const std::string& script, int* status = nullptr) {
  testing_support::Subprocess::Options spawn;
  spawn.argv = {"/bin/sh", "-c", script};
  // Set before applyTo(), which has to keep entries that are already there; the first test looks
  // for this mark in the child's output.
  spawn.env = {"KELVORA_TEST_MARK=1"};
  world.applyTo(spawn);
  spawn.pipeStdout = true;
  spawn.quiet = true;
  std::string error;
  auto child = testing_support::Subprocess::start(spawn, &error);
  // gtest's ASSERT macros return without a value and so cannot be used in a function that returns
  // a string; hence EXPECT and an explicit return.
  EXPECT_NE(child, nullptr) << error;
  if (!child) return "";
  testing_support::LineReader reader(child->stdoutFd());
  std::string out;
  while (auto line = reader.readLine(30s)) out += *line + "\n";
  // The wait comes after the output is drained, since a child blocked on a full pipe would never
  // exit. Without an exit code in time, the status becomes -1.
  auto rc = child->wait(30s);
  if (status) *status = rc.value_or(-1);
  return out;
}

TEST(WorldTestWorld, ChildSeesOnlyPrivateFolders) {
  std::string error;
  auto world = TestWorld::start({}, &error);
  ASSERT_NE(world, nullptr) << error;
  // The trailing slash keeps a sibling folder whose name merely begins with the same text from
  // passing as inside.
  const std::string root = world->tempDir().string() + "/";
  auto env = world->environment();
  EXPECT_EQ(findVar(env, "DISPLAY"), world->display());
  EXPECT_EQ(findVar(env, "XDG_DATA_HOME"), world->dataHome().string());
  EXPECT_EQ(findVar(env, "HOME"), world->home().string());
  for (const char* key : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                          "XDG_RUNTIME_DIR", "TMPDIR"}) {
    auto value = findVar(env, key);
    ASSERT_TRUE(value) << key;
    EXPECT_TRUE(startsWith(*value, root)) << key << "=" << *value;
    EXPECT_TRUE(std::filesystem::is_directory(*value)) << *value;
  }
  const std::string pulseFolder = world->pulse()->folder().string() + "/";
  for (const char* key : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH"}) {
    auto value = findVar(env, key);
    ASSERT_TRUE(value) << key;
    // Searched for anywhere in the value, because a server address can carry a prefix such as
    // "unix:" before the path.
    EXPECT_NE(value->find(pulseFolder), std::string::npos) << key << "=" << *value;
  }
  // Every name appears once, so no earlier value can shadow the world's.
  std::set<std::string> keys;
  // insert() reports false in its second member when the name, the part before '=', was seen
  // already.
  for (const auto& entry : env) EXPECT_TRUE(keys.insert(entry.substr(0, entry.find('='))).second) << entry;

  int status = -1;
  // ${PULSE_SINK-unset} prints "unset" only if the variable is absent; an empty one would print
  // nothing. This tells a dropped name from a blanked one.
  std::string out = runInWorld(
      *world, "echo \"$HOME|$XDG_DATA_HOME|$DISPLAY|$KELVORA_TEST_MARK|${PULSE_SINK-unset}\"",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, world->home().string() + "|" + world->dataHome().string() + "|" +
                     world->display() + "|1|unset\n");
}

TEST(WorldTestWorld, ChildReachesTheDisplayAndTheSoundServer) {
  std::string error;
  auto world = TestWorld::start({}, &error);
  ASSERT_NE(world, nullptr) << error;
  int status = -1;
  std::string out = runInWorld(
      *world, "xdpyinfo | grep dimensions && pactl get-default-sink && pactl get-default-source",
      &status);
  // The && chain gives 0 only if grep finds a dimensions line and both pactl calls succeed.
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("1920x1080 pixels"), std::string::npos) << out;
  // The two names must stand on consecutive lines, sink before source, as the commands ran.
  EXPECT_NE(out.find("kelvora_desktop\nkelvora_mic\n"), std::string::npos) << out;
}

TEST(WorldTestWorld, DualScreenWorld) {
  TestWorld::Options options;
  options.display = Xvfb::Options::dualScreen();
  options.audio = false;
  std::string error;
  auto world = TestWorld::start(options, &error);
  ASSERT_NE(world, nullptr) << error;
  std::string out = runInWorld(*world, "xdpyinfo -ext XINERAMA | grep 'head #'");
  EXPECT_EQ(out, "  head #0: 1920x1080 @ 0,0\n  head #1: 1280x720 @ 0,0\n");
}

TEST(WorldTestWorld, WithoutAudioNoSoundServerIsReachableOrSpawned) {
  TestWorld::Options options;
  options.audio = false;
  std::string error;
  auto world = TestWorld::start(options, &error);
  ASSERT_NE(world, nullptr) << error;
  EXPECT_EQ(world->pulse(), nullptr);
  int status = -1;
  runInWorld(*world, "pactl info", &status);
  // PULSE_SERVER names a socket nobody listens on, so pactl has to fail here.
  EXPECT_NE(status, 0);
  // A sound client that tried to autospawn a daemon would have left its traces here.
  EXPECT_FALSE(std::filesystem::exists(world->tempDir() / "runtime" / "pulse"));
  EXPECT_FALSE(std::filesystem::exists(world->home() / ".config" / "pulse"));
}

TEST(WorldTestWorld, DestructionLeavesNothingBehind) {
  std::string error;
  auto world = TestWorld::start({}, &error);
  ASSERT_NE(world, nullptr) << error;
  auto tone = world->pulse()->playIntoDesktop(440, 0.5, &error);
  ASSERT_NE(tone, nullptr) << error;
  // Pids and paths are copied out now, as their accessors go through objects that are about to be
  // destroyed. Plain auto matters for the folders: tempDir() returns a reference into the world.
  const pid_t xvfb = world->xvfb().pid(), pulse = world->pulse()->pid(), pacat = tone->pid();
  const auto folder = world->tempDir(), pulseFolder = world->pulse()->folder();
  // The tone plays into the world's sound server, so it ends first.
  tone.reset();
  world.reset();
  EXPECT_TRUE(processGone(xvfb));
  EXPECT_TRUE(processGone(pulse));
  EXPECT_TRUE(processGone(pacat));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(std::filesystem::exists(pulseFolder));
}

}  // namespace
}  // namespace testing_world
