#include "util/log_retention.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

class LogRetentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kelvora-retention-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A file whose last write lies `ageMinutes` in the past.
  void touch(const std::string& name, int ageMinutes) {
    std::ofstream(dir / name) << name;
    fs::last_write_time(dir / name,
                        fs::file_time_type::clock::now() - std::chrono::minutes(ageMinutes));
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir;
};

TEST_F(LogRetentionTest, KeepsTheNewestTwentyTextFilesWhateverTheirNames) {
  // Names run against age, so a name-ordered prune would delete the wrong ones.
  for (int i = 0; i < 25; ++i) touch("engine_" + std::to_string(100 - i) + ".txt", 100 - i);
  touch("notes.txt", 1);  // not an engine log, but a candidate like any ".txt"
  pruneLogs(dir, 20);

  std::set<std::string> left = names();
  EXPECT_EQ(left.size(), 20u);
  EXPECT_TRUE(left.count("notes.txt"));
  for (int age = 100; age > 94; --age)
    EXPECT_FALSE(left.count("engine_" + std::to_string(age) + ".txt")) << age;
  EXPECT_TRUE(left.count("engine_94.txt"));
}

TEST_F(LogRetentionTest, TouchesOnlyRegularFilesWithTheExactExtension) {
  for (int i = 0; i < 22; ++i) touch("engine_" + std::to_string(i) + ".txt", 10 + i);
  touch("old.TXT", 1000);
  touch("old.log", 1000);
  touch(".txt", 1000);  // a hidden file without extension
  touch("old.txt.bak", 1000);
  fs::create_directory(dir / "x.txt");
  // Oldest of all where the system lets a folder's time be set (mingw's runtime cannot).
  std::error_code ec;
  fs::last_write_time(dir / "x.txt", fs::file_time_type::clock::now() - std::chrono::hours(99),
                      ec);
  pruneLogs(dir, 20);

  std::set<std::string> left = names();
  for (const char* kept : {"old.TXT", "old.log", ".txt", "old.txt.bak", "x.txt"})
    EXPECT_TRUE(left.count(kept)) << kept;
  EXPECT_EQ(left.size(), 20u + 5u);
  EXPECT_FALSE(left.count("engine_21.txt"));
  EXPECT_FALSE(left.count("engine_20.txt"));
}

TEST_F(LogRetentionTest, SmallOrMissingFoldersAreLeftAlone) {
  for (int i = 0; i < 20; ++i) touch(std::to_string(i) + ".txt", i);
  pruneLogs(dir, 20);
  EXPECT_EQ(names().size(), 20u);
  pruneLogs(dir / "missing", 20);  // no error, nothing to do
}

}  // namespace
