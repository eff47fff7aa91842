/*
 * Checks the path conversions first in memory and then against the real file system, using one
 * shared list of names with accents, CJK characters and an emoji.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kNames[] = {
    "caf\xC3\xA9",                  // café
    "\xE6\x9D\xB1\xE4\xBA\xAC",     // 東京
    "clip \xF0\x9F\x8E\xA5 final",  // an emoji outside the basic plane
    "plain",
};

TEST(PathsTest, Utf8TextAndPathsConvertBothWays) {
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    const fs::path path = pathFromUtf8(name);
    EXPECT_EQ(utf8FromPath(path), name);
    // A round trip alone would miss two conversions that are wrong in matching ways, so the path
    // is also read without the project's code.
    const std::u8string standard = path.u8string();  // the standard library's own reading
    EXPECT_EQ(std::string(standard.begin(), standard.end()), name);
  }
  EXPECT_EQ(utf8FromPath(pathFromUtf8("")), "");
}

TEST(PathsTest, NonAsciiNamesReachTheFileSystemIntact) {
  const fs::path base =
      fs::temp_directory_path() / ("kelvora-paths-test-" + std::to_string(std::random_device{}()));
  fs::remove_all(base);
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    // The result is true only when a directory was newly made, so two names that collapsed into
    // one folder would fail here.
    ASSERT_TRUE(fs::create_directories(base / pathFromUtf8(name) / "inner"));
    std::ofstream(base / pathFromUtf8(name) / pathFromUtf8(name + ".txt")) << "x";
  }
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(base)) {
    const std::string name = utf8FromPath(entry.path().filename());
    EXPECT_NE(std::find(std::begin(kNames), std::end(kNames), name), std::end(kNames)) << name;
    EXPECT_TRUE(fs::exists(entry.path() / pathFromUtf8(name + ".txt"))) << name;
    ++seen;
  }
  // Together with the lookup above, the count shows that no name was lost.
  EXPECT_EQ(seen, static_cast<int>(std::size(kNames)));
  fs::remove_all(base);
}

}  // namespace
