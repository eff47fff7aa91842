// The screen capture's restore token: what lets the next capture session (of this run or of a
// later one) have the screen that the user chose in the system's dialog without asking again.
// Kept in one file of the per-user folder, readable by its owner only, replaced whole; its
// content is never logged. A token may be good for one session only, so the newest is kept.
#pragma once

#include <filesystem>
#include <string>

class ScreenToken {
 public:
  explicit ScreenToken(std::filesystem::path file) : file_(std::move(file)) {}

  // The kept token; empty when there is none. Read from the file once.
  const std::string& load();
  // Whether `token` has the form of a portal's token (a UUID). The portal refuses any other
  // outright, without showing its dialog.
  static bool wellFormed(const std::string& token);
  // Keeps `token` when it is new; false when it could not be written.
  bool keep(const std::string& token);
  bool exists() { return !load().empty(); }

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  bool loaded_ = false;
  std::string token_;
};
