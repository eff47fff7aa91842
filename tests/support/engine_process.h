// The real engine started as a child with pipes, driven the way the app drives it, with every
// read bounded by a deadline so that a hung engine fails a test instead of hanging it. Every
// line it writes is held against the protocol schema: one that breaks it fails the test.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.h"

namespace testing_support {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The engine installation that the build stages (engine/bin/kelvora-engine plus core/).
std::filesystem::path stagedInstallation();

// A private copy of the staged installation that a test may change: drop a module, put a fake
// module into a slot. Removed on destruction.
class Installation {
 public:
  explicit Installation(const std::filesystem::path& root);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  std::filesystem::path executable() const;
  std::filesystem::path root() const { return root_; }
  void removeModule(const std::string& slot);
  void removeCore();
  // Puts `library` (and no data folder) into `slot`, replacing what was there.
  void putModule(const std::string& slot, const std::filesystem::path& library);

 private:
  std::filesystem::path root_;
};

class EngineProcess {
 public:
  struct Options {
    std::vector<std::string> env;        // "K=V", e.g. a TestWorld's environment
    std::vector<std::string> unsetEnv;
    std::filesystem::path executable;    // the staged engine when empty
    // Whole command line instead (e.g. a Windows engine under Wine, with arguments).
    std::vector<std::string> command;
  };

  static std::unique_ptr<EngineProcess> start(const Options& options, std::string* error = nullptr);
  ~EngineProcess();

  // Writes `line` plus LF.
  bool send(const std::string& line) { return process_->write(line + "\n"); }
  bool send(const char* line) { return send(std::string(line)); }
  bool send(const Json& command) { return send(command.dump()); }
  bool sendRaw(const std::string& bytes) { return process_->write(bytes); }
  void closeStdin() { process_->closeStdin(); }
  void closeStdout() {
    process_->closeStdout();
    stdoutClosed_ = true;
  }
  void signal(int sig) { process_->signal(sig); }
  pid_t pid() const { return process_->pid(); }

  // The next line of standard output, or none after `timeout`. A line that the protocol schema
  // does not accept fails the calling test.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = 20s);
  // The next event; a line that is not a JSON object fails the calling test.
  std::optional<Json> nextEvent(std::chrono::milliseconds timeout = 20s);
  // The next event that is not a periodic report (levels, stats).
  std::optional<Json> nextAnswer(std::chrono::milliseconds timeout = 20s);
  // Reads until an event named `name`; the events passed over are appended to `skipped`.
  std::optional<Json> waitFor(const std::string& name, std::chrono::milliseconds timeout = 20s,
                              std::vector<Json>* skipped = nullptr);

  // Exit status (shell style), or none on time-out.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = 30s) { return process_->wait(timeout); }

  // Everything the engine wrote to standard error so far.
  std::string stderrText();
  // Every line of standard output read so far.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  EngineProcess() = default;
  // Reads until an event that `wanted` accepts; the others go to `skipped`.
  std::optional<Json> nextMatching(const std::function<bool(const Json&)>& wanted,
                                   std::chrono::milliseconds timeout,
                                   std::vector<Json>* skipped = nullptr);
  std::unique_ptr<Subprocess> process_;
  std::unique_ptr<LineReader> stdout_;
  bool stdoutClosed_ = false;
  std::vector<std::string> lines_;
  std::thread stderrDrain_;
  std::mutex stderrLock_;
  std::string stderr_;
};

bool isPeriodic(const Json& event);

}  // namespace testing_support
