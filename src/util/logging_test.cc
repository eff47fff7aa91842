/*
 * Sends messages through blog() and reads the run's log file back from disk, so the installed
 * handler, the line format and the file are checked together. The suite sets logging up once, in a
 * temporary data folder, and every test appends to that same file. Each check therefore picks out
 * its own lines by a marker text, which must not occur in another test's messages.
 */
#include "util/logging.h"

#include <gtest/gtest.h>
#include <util/base.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

std::vector<std::string> logLines() {
  std::ifstream in(logFilePath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Message part of the lines that carry `marker`.
std::vector<std::string> linesWith(const std::string& marker) {
  std::vector<std::string> out;
  for (const std::string& line : logLines())
    if (line.find(marker) != std::string::npos) out.push_back(line);
  return out;
}

class LoggingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = testing_support::TempDir::create("kelvora-logging-").release();
    // Has to come before initLogging(), which places the log folder under this directory.
    setenv("XDG_DATA_HOME", dir->path().c_str(), 1);
    initLogging();
  }
  static void TearDownTestSuite() {
    // Detaches the installed handler before the folder holding its log file is deleted.
    base_set_log_handler(nullptr, nullptr);
    delete dir;
  }
  static testing_support::TempDir* dir;
};
testing_support::TempDir* LoggingTest::dir = nullptr;

TEST_F(LoggingTest, LevelsMapToWordsAndDebugIsDropped) {
  EXPECT_EQ(logFilePath().parent_path(), dir->path() / "KelvoraRecorder" / "logs");
  // Levels between the named ones count as the next less severe one: 150 becomes warn and 250
  // becomes info, while 301 is already past info and is dropped.
  struct Case {
    int level;
    const char* word;
  } cases[] = {{LOG_ERROR, "error"}, {150, "warn"}, {LOG_WARNING, "warn"}, {250, "info"},
               {LOG_INFO, "info"},   {LOG_DEBUG, nullptr}, {301, nullptr}};
  for (const Case& c : cases) {
    const std::string marker = "level-marker-" + std::to_string(c.level);
    blog(c.level, "%s", marker.c_str());
    auto lines = linesWith(marker);
    if (!c.word) {
      EXPECT_TRUE(lines.empty()) << c.level;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.level;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[)" +
                                                      std::string(c.word) + "\\] " + marker)))
        << lines[0];
  }
}

TEST_F(LoggingTest, LongMessagesAreCutToTheBuffer) {
  const std::string message = "long-marker" + std::string(10000, 'x');
  blog(LOG_INFO, "%s", message.c_str());
  auto lines = linesWith("long-marker");
  ASSERT_EQ(lines.size(), 1u);
  // The message has 10,011 characters and 8191 remain, as an 8192-byte buffer with its terminating
  // null would leave. The time and level prefix does not count towards that limit.
  EXPECT_EQ(lines[0].size(), std::string("00:00:00.000 [info] ").size() + 8191);
}

TEST_F(LoggingTest, AMuteSilencesOnlyItsOwnThread) {
  {
    LogMute mute;
    blog(LOG_ERROR, "muted-marker");
    // The join keeps the mute alive until the other thread has logged, so its line proves that
    // muting is per thread.
    std::thread([] { blog(LOG_ERROR, "other-thread-marker"); }).join();
  }
  blog(LOG_ERROR, "after-mute-marker");
  EXPECT_TRUE(linesWith("muted-marker").empty());
  EXPECT_EQ(linesWith("other-thread-marker").size(), 1u);
  EXPECT_EQ(linesWith("after-mute-marker").size(), 1u);
}

TEST_F(LoggingTest, LinesFromManyThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i)
        blog(LOG_INFO, "mt-marker %d %s end", t, std::string(300, char('a' + t)).c_str());
    });
  for (auto& th : threads) th.join();
  auto lines = linesWith("mt-marker");
  EXPECT_EQ(lines.size(), 1200u);
  std::regex whole(R"(\d\d:\d\d:\d\d\.\d{3} \[info\] mt-marker (\d) ([a-d]{300}) end)");
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
    // The pattern alone would accept a mixture of letters; this ties the text to its writer, so
    // thread 2 must show 300 times "c".
    EXPECT_EQ(m[2].str(), std::string(300, char('a' + std::stoi(m[1].str()))));
  }
}

}  // namespace
