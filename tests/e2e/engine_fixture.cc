/*
 * Brings up a private world, starts the engine in it and lets a test drive it by commands and
 * answers. Launching creates a default world if there is none, builds the engine's environment
 * from it, starts the process and keeps its first event in `ready`. Requests and quitting go
 * through `engine`, and the log path comes from `ready`, so they need a launch first. The free
 * functions tell the libobs generation and match text line by line.
 */
#include "e2e/engine_fixture.h"

#include <sstream>

#include "world/env_list.h"

namespace e2e {

void EngineTest::startWorld(const testing_world::TestWorld::Options& options) {
  std::string error;
  world = testing_world::TestWorld::start(options, &error);
  ASSERT_TRUE(world) << error;
}

void EngineTest::startSilentWorld() {
  testing_world::TestWorld::Options options;
  options.audio = false;
  // An ASSERT leaves only the function it stands in; this wrapper makes a failed start end the
  // caller too.
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
}

std::vector<std::string> EngineTest::engineEnvironment(
    const std::vector<std::string>& extra) const {
  std::vector<std::string> env = world->environment();
  testing_world::mergeVars(env, extra);
  return env;
}

void EngineTest::launch(const std::vector<std::string>& extraEnv,
                        const std::filesystem::path& executable) {
  if (!world) {
    ASSERT_NO_FATAL_FAILURE(startWorld());
  }
  EngineProcess::Options options;
  options.env = engineEnvironment(extraEnv);
  options.unsetEnv = testing_world::TestWorld::variablesToUnset();
  options.executable = executable;
  std::string error;
  engine = EngineProcess::start(options, &error);
  ASSERT_TRUE(engine) << error;
  auto first = engine->nextEvent(60s);
  ASSERT_TRUE(first) << "no first line; stderr:\n" << engine->stderrText();
  ready = *first;
}

void EngineTest::launchReady(const std::vector<std::string>& extraEnv,
                             const std::filesystem::path& executable) {
  ASSERT_NO_FATAL_FAILURE(launch(extraEnv, executable));
  ASSERT_EQ(ready["event"], "ready") << ready.dump() << "\nstderr:\n" << engine->stderrText();
}

Json EngineTest::request(const Json& command, std::chrono::milliseconds timeout) {
  EXPECT_TRUE(engine->send(command));
  auto answer = engine->nextAnswer(timeout);
  EXPECT_TRUE(answer) << "no answer to " << command.dump() << "; stderr:\n"
                      << engine->stderrText();
  // ASSERT cannot be used in a function that returns a value, so a time-out marks the test as
  // failed and the caller goes on with an empty object.
  return answer ? *answer : Json::object();
}

void EngineTest::quitCleanly() {
  ASSERT_TRUE(engine->send(R"({"cmd":"quit"})"));
  ASSERT_TRUE(engine->waitFor("exited", 30s)) << engine->stderrText();
  EXPECT_EQ(engine->waitExit(30s), 0);
}

std::filesystem::path EngineTest::logsDir() const {
  return world->dataHome() / "KelvoraRecorder" / "logs";
}

std::string EngineTest::logText() const {
  return testing_support::readFile(ready.value("log_file", std::string()));
}

// "30.2.3" gives 30; a version that does not begin with "30." counts as 32.
int libobsGeneration() { return std::string(KELVORA_LIBOBS_VERSION).starts_with("30.") ? 30 : 32; }

bool libobsHasHardwareModules() { return libobsGeneration() >= 32; }

bool hasLine(const std::string& text, const std::string& pattern) {
  return countLines(text, pattern) > 0;
}

int countLines(const std::string& text, const std::string& pattern) {
  std::regex re(pattern);
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // regex_match must cover the whole line and `.` does not match a carriage return, so one left
    // at the end would hide the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();  // the Windows engine's log
    if (std::regex_match(line, re)) ++n;
  }
  return n;
}

}  // namespace e2e
