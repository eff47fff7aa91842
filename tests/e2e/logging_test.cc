// The run's log file end to end: name, line formats, retention, sharing between engines.
#include <sys/file.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "e2e/engine_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Runs real engine processes and reads what they leave in the logs folder once they have quit,
// because the shutdown lines come last. SetUp starts the silent world that the tests rely on. The
// first two tests launch through the fixture, which fills `ready` and `engine`; the third starts
// two processes itself, since it needs both alive at once.
class LoggingTest : public EngineTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startSilentWorld()); }
};

TEST_F(LoggingTest, EachRunWritesItsOwnFileWithTimedLines) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  quitCleanly();

  fs::path logFile = ready["log_file"].get<std::string>();
  EXPECT_EQ(logFile.parent_path(), logsDir());
  EXPECT_TRUE(std::regex_match(logFile.filename().string(),
                               std::regex(R"(engine_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)")));

  const std::string log = logText();
  const std::string line = R"(\d\d:\d\d:\d\d\.\d{3} \[(error|warn|info)\] .*)";
  // Only the first line is matched against the full time format; the substr stops before its
  // newline, which `.` would not match.
  EXPECT_TRUE(std::regex_match(log.substr(0, log.find('\n')), std::regex(line)));
  EXPECT_TRUE(hasLine(log, R"(.* \[info\] log file: )" + logFile.string()));
  EXPECT_TRUE(hasLine(log, R"(.* \[info\] kelvora-engine starting, libobs .+)"));
  EXPECT_TRUE(hasLine(log, R"(.* \[info\] kelvora-engine shut down)"));
  EXPECT_TRUE(hasLine(log, R"(.* \[info\] libobs allocations left after shutdown: 0)"));
  EXPECT_EQ(log.find("[debug]"), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos) << "lines end in LF";

  // Standard error carries the same messages without the time.
  const std::string err = engine->stderrText();
  EXPECT_TRUE(hasLine(err, R"(\[info\] log file: )" + logFile.string()));
  EXPECT_TRUE(hasLine(err, R"(\[info\] kelvora-engine shut down)"));
}

TEST_F(LoggingTest, KeepsTheTwentyNewestOldLogsAndTouchesNothingElse) {
  fs::create_directories(logsDir());
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 25; ++i) {
    // Starting at 10 keeps the seconds field at two digits: i = 0 gives 10 and i = 24 gives 34,
    // all names of the engine's own form.
    fs::path p = logsDir() / ("engine_2020-01-01_00-00-" + std::to_string(10 + i) + ".txt");
    std::ofstream(p) << "old";
    fs::last_write_time(p, now - std::chrono::hours(100 - i));  // the first five are the oldest
  }
  for (const char* name : {"keep.TXT", ".txt", "keep.log"}) {
    std::ofstream(logsDir() / name) << "x";
    // At 500 hours these are older than every log above, so a clean-up that went by age alone
    // would take them first.
    fs::last_write_time(logsDir() / name, now - std::chrono::hours(500));
  }
  // A folder with the log extension: the clean-up has to leave it, and the count below skips it
  // because it is not a regular file.
  fs::create_directory(logsDir() / "x.txt");

  ASSERT_NO_FATAL_FAILURE(launchReady());
  quitCleanly();

  int txt = 0;
  // The name ".txt" has an empty extension and "keep.TXT" differs in case, so neither is counted;
  // 25 old logs less 5, plus the new one, make 21.
  for (const auto& e : fs::directory_iterator(logsDir()))
    txt += e.is_regular_file() && e.path().extension() == ".txt";
  EXPECT_EQ(txt, 21) << "20 older logs and this run's";
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(fs::exists(logsDir() / ("engine_2020-01-01_00-00-" + std::to_string(10 + i) + ".txt")));
  for (const char* name : {"keep.TXT", ".txt", "keep.log", "x.txt"})
    EXPECT_TRUE(fs::exists(logsDir() / name)) << name;
}

TEST_F(LoggingTest, ASecondEngineOfTheSameSecondLogsToStandardErrorOnly) {
  // Two engines started back to back almost always share the second; try again if not.
  for (int attempt = 0; attempt < 5; ++attempt) {
    EngineProcess::Options options;
    options.env = engineEnvironment({});
    options.unsetEnv = testing_world::TestWorld::variablesToUnset();
    auto first = EngineProcess::start(options);
    auto second = EngineProcess::start(options);
    ASSERT_TRUE(first && second);
    auto readyA = first->nextEvent(60s), readyB = second->nextEvent(60s);
    ASSERT_TRUE(readyA && readyB);
    ASSERT_EQ((*readyA)["event"], "ready");
    ASSERT_EQ((*readyB)["event"], "ready");
    // Log names resolve to one second, so equal paths mean the two runs collided; different paths
    // mean this attempt proves nothing.
    if ((*readyA)["log_file"] != (*readyB)["log_file"]) continue;

    for (auto* e : {first.get(), second.get()}) {
      e->send(R"({"cmd":"quit"})");
      EXPECT_TRUE(e->waitFor("exited"));
      EXPECT_EQ(e->waitExit(), 0);
    }
    // Read after both processes have exited, so a late line from either would be in it.
    const std::string log = testing_support::readFile((*readyA)["log_file"].get<std::string>());
    EXPECT_EQ(countLines(log, R"(.*\[info\] kelvora-engine starting, .*)"), 1)
        << "only one engine writes the file";
    for (auto* e : {first.get(), second.get()})
      EXPECT_TRUE(hasLine(e->stderrText(), R"(\[info\] kelvora-engine shut down)"));
    return;
  }
  GTEST_SKIP() << "the two engines never started within the same second";
}

}  // namespace
}  // namespace e2e
