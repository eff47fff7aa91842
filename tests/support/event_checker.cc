#include "support/event_checker.h"

#include <memory>
#include <mutex>

#include "support/subprocess.h"

namespace testing_support {

namespace {

using namespace std::chrono_literals;

class Checker {
 public:
  std::optional<std::string> check(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!process_ && !startError_) start();
    if (startError_) return "schema checker unavailable: " + *startError_;
    // The checker reads lines, so a line of the engine's never holds a line break itself.
    if (!process_->write(line + "\n")) return fail("schema checker stopped reading");
    // Generous: the first answer waits for the interpreter and the schema to load.
    auto verdict = reader_->readLine(60s);
    if (!verdict) return fail("schema checker gave no answer");
    if (*verdict == "ok") return std::nullopt;
    return *verdict;
  }

 private:
  void start() {
    Subprocess::Options options;
    options.argv = {KELVORA_SYSTEM_PYTHON, KELVORA_EVENT_CHECKER, KELVORA_PROTOCOL_SCHEMA};
    options.pipeStdin = options.pipeStdout = true;
    std::string error;
    process_ = Subprocess::start(options, &error);
    if (!process_) {
      startError_ = error;
      return;
    }
    reader_ = std::make_unique<LineReader>(process_->stdoutFd());
  }

  std::string fail(const std::string& what) {
    startError_ = what;
    return what;
  }

  std::mutex lock_;
  std::unique_ptr<Subprocess> process_;
  std::unique_ptr<LineReader> reader_;
  std::optional<std::string> startError_;
};

}  // namespace

std::optional<std::string> schemaProblem(const std::string& line) {
  static Checker checker;
  return checker.check(line);
}

}  // namespace testing_support
