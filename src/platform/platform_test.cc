// The platform layer on the system it runs on (also run under Wine for the Windows build).
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "util/paths.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, with a non-ASCII name.
class PlatformTest : public ::testing::Test {
 protected:
  // Removes what an aborted earlier run may have left, because create_directories returns false
  // for a folder that already exists and the assertion would then fail. The test's name is part of
  // the folder's, so tests of this fixture do not share files.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           pathFromUtf8(std::string("kelvora-platform-caf\xC3\xA9-") + info->name());
    fs::remove_all(dir_);
    ASSERT_TRUE(fs::create_directories(dir_));
  }
  void TearDown() override {
    // The error_code overload does not throw on a failed removal, so leftovers cannot fail a test
    // that has passed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes `bytes` unchanged to a file and collects what readLine makes of it. The temporary
  // ofstream is closed at the end of its statement, so the content is on file before it is opened
  // for reading.
  std::vector<std::string> readAllLines(const std::string& bytes) {
    fs::path file = dir_ / "input.txt";
    std::ofstream(file, std::ios::binary) << bytes;
    FILE* in = fopen(utf8FromPath(file).c_str(), "rb");
#ifdef _WIN32
    // fopen reads its path in the ANSI code page; the test folder is not ASCII.
    if (!in) in = _wfopen(file.c_str(), L"rb");
#endif
    // ASSERT_TRUE needs a function returning void, so the failure is recorded here and the null
    // stream is handled by the early return.
    EXPECT_TRUE(in);
    std::vector<std::string> lines;
    if (!in) return lines;
    for (std::string line; platform::readLine(in, line);) lines.push_back(line);
    fclose(in);
    return lines;
  }

  fs::path dir_;
};

TEST_F(PlatformTest, FreeSpaceIsToldForAFolderAndForPathsBelowIt) {
  EXPECT_GT(platform::freeBytesAt(dir_), 0);
  // A folder that does not exist yet is judged by its nearest existing parent.
  EXPECT_GT(platform::freeBytesAt(dir_ / pathFromUtf8("neu \xE6\x9D\xB1/deeper")), 0);
  // An empty path has no parent to fall back on.
  EXPECT_EQ(platform::freeBytesAt(fs::path()), -1);
}

TEST_F(PlatformTest, LinesAreReadWithoutTheirLineFeed) {
  using namespace std::string_literals;
  const std::string longLine(100000, 'x');
  // Only the LF is taken off: the CR stays, an empty line still counts, and a NUL byte does not
  // end a line. The s suffix keeps the bytes after the NUL in the literals.
  EXPECT_EQ(readAllLines("one\r\n\ntwo\nwith\0nul\n"s + longLine + "\nlast"),
            (std::vector<std::string>{"one\r", "", "two", "with\0nul"s, longLine, "last"}));
  // A final LF ends its line and does not start another, empty one.
  EXPECT_EQ(readAllLines("only\n"), (std::vector<std::string>{"only"}));
  EXPECT_TRUE(readAllLines("").empty());
}

TEST_F(PlatformTest, ALogFileHasOneWriterAndAnotherLeavesItAlone) {
  const fs::path log = dir_ / pathFromUtf8("engine_\xC3\xA9.txt");
  FILE* first = platform::openExclusiveLog(log);
  ASSERT_TRUE(first);
  fputs("first engine\n", first);
  // Moves the text out of the stdio buffer, or the reader below would find an empty file.
  fflush(first);

  EXPECT_EQ(platform::openExclusiveLog(log), nullptr);
  std::ifstream content(log);
  std::string line;
  std::getline(content, line);
  EXPECT_EQ(line, "first engine");
  content.close();

  fclose(first);
  FILE* again = platform::openExclusiveLog(log);
  ASSERT_TRUE(again) << "free again once the first holder is gone";
  fclose(again);
  // Anything above 0 would mean that the first holder's line had survived the reopening.
  EXPECT_EQ(fs::file_size(log), 0u) << "the new holder starts an empty file";
}

TEST_F(PlatformTest, LocalTimeHasPlausibleFields) {
  const platform::LocalTime now = platform::localNow();
  // tm_year counts from 1900, so the bound is 124; tm_mon counts from 0, so December is 11.
  EXPECT_GE(now.calendar.tm_year, 2024 - 1900);
  EXPECT_GE(now.calendar.tm_mon, 0);
  EXPECT_LE(now.calendar.tm_mon, 11);
  EXPECT_GE(now.calendar.tm_mday, 1);
  EXPECT_LE(now.calendar.tm_hour, 23);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

TEST_F(PlatformTest, TheExecutableKnowsWhereItIs) {
  const fs::path exe = platform::executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(fs::is_regular_file(exe));
  EXPECT_EQ(exeDir(), exe.parent_path());
}

TEST_F(PlatformTest, CommandLineIsNullTerminated) {
  char program[] = "program";
  char* argv[] = {program, nullptr};
  platform::CommandLine args(1, argv);
  // On Windows the class reads the real command line and not this argv, so the test cannot expect
  // exactly one argument or the text "program".
  ASSERT_GE(args.argc(), 1);
  EXPECT_EQ(args.argv()[args.argc()], nullptr);
  EXPECT_NE(args.argv()[0], nullptr);
}

}  // namespace
