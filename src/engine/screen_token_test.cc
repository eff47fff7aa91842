/*
 * Checks which strings ScreenToken accepts as a portal's token and how it keeps one on disk. The
 * first test runs a table through wellFormed() and touches no file. The second works in a
 * temporary folder, and its steps build on each other: a file written by hand is loaded, replaced
 * and read back, so their order matters.
 */
#include "engine/screen_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

TEST(ScreenTokenTest, OnlyAPortalsUuidIsHandedOn) {
  struct Case {
    const char* token;
    bool wellFormed;
  } cases[] = {
      {"0b6e4a5e-1c0d-4d57-9d2a-6f1e2b3c4d5e", true},
      {"0B6E4A5E-1C0D-4D57-9D2A-6F1E2B3C4D5E", true},
      {"", false},
      {"not-a-portal-token", false},
      {"0b6e4a5e-1c0d-4d57-9d2a-6f1e2b3c4d5", false},    // one short
      {"0b6e4a5e-1c0d-4d57-9d2a-6f1e2b3c4d5e0", false},  // one long
      {"0b6e4a5e+1c0d-4d57-9d2a-6f1e2b3c4d5e", false},   // no dash
      {"0b6e4a5e-1c0d-4d57-9d2a-6f1e2b3c4d5g", false},   // not hex
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenToken::wellFormed(c.token), c.wellFormed) << c.token;
}

TEST(ScreenTokenTest, TheNewestIsKeptForItsOwnerOnly) {
  auto dir = testing_support::TempDir::create("kelvora-token-");
  ASSERT_TRUE(dir);
  const auto file = dir->path() / "restore_token";
  // An older file that others could read is replaced by one that they cannot.
  std::ofstream(file) << "first\n";
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);

  ScreenToken token(file);
  // The line end written above is stripped by load().
  EXPECT_EQ(token.load(), "first");
  ASSERT_TRUE(token.keep("second"));
  EXPECT_EQ(token.load(), "second");
  EXPECT_TRUE(token.keep(""));  // no token leaves the kept one
  // A new object has nothing cached, so this reads the file itself, whereas `token` answers from
  // memory after its first load().
  EXPECT_EQ(ScreenToken(file).load(), "second");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}
