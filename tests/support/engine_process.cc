/*
 * Starts an engine as a child process and turns its output into events that a test can wait for.
 * Lines of standard output come in through nextLine, which stores each one and checks it against
 * the schema; nextEvent parses it, and nextMatching repeats that until a predicate accepts an
 * event or the time is up. A separate thread collects standard error behind a mutex. Installation
 * builds a changeable tree of links around a copied engine binary, whose path can be given to
 * start().
 */
#include "support/engine_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/event_checker.h"

namespace fs = std::filesystem;

namespace testing_support {

fs::path stagedInstallation() { return KELVORA_STAGE_DIR; }

namespace {

// Links in `to` to what the links in `from` point at.
void mirrorLinks(const fs::path& from, const fs::path& to) {
  // The target folder is made even when `from` does not exist, so callers can put files into it.
  fs::create_directories(to);
  if (!fs::exists(from)) return;
  for (const auto& entry : fs::directory_iterator(from))
    if (entry.is_symlink())
      fs::create_symlink(fs::read_symlink(entry.path()), to / entry.path().filename());
}

}  // namespace

Installation::Installation(const fs::path& root) : root_(root) {
  // Whatever `root` held is deleted, so it must be a folder that nothing else uses.
  fs::remove_all(root_);
  const fs::path staged = stagedInstallation();
  // The libraries and helper programs that the staged installation links to; a copy of the
  // engine, not a link: the engine finds its modules and helpers from its own real path.
  mirrorLinks(staged / "engine" / "bin", root_ / "engine" / "bin");
  mirrorLinks(staged / "engine" / "lib", root_ / "engine" / "lib");
  // copy_file throws if the target exists, so this relies on mirrorLinks having passed over the
  // engine as a regular file. It also needs the bin folder made there.
  fs::copy_file(staged / "engine" / "bin" / "kelvora-engine", executable());
  fs::create_directories(root_ / "core");
  for (const auto& slot : fs::directory_iterator(staged / "core"))
    mirrorLinks(slot.path(), root_ / "core" / slot.path().filename());
}

Installation::~Installation() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path Installation::executable() const { return root_ / "engine" / "bin" / "kelvora-engine"; }

void Installation::removeModule(const std::string& slot) { fs::remove_all(root_ / "core" / slot); }

void Installation::removeCore() { fs::remove_all(root_ / "core"); }

// The slot names both the folder and the link: slot "echo" gives core/echo/echo.so. A relative
// `library` would be resolved from the slot's folder, not from the working directory.
void Installation::putModule(const std::string& slot, const fs::path& library) {
  removeModule(slot);
  fs::create_directories(root_ / "core" / slot);
  fs::create_symlink(library, root_ / "core" / slot / (slot + ".so"));
}

std::unique_ptr<EngineProcess> EngineProcess::start(const Options& options, std::string* error) {
  Subprocess::Options spawn;
  fs::path exe = options.executable.empty()
                     ? stagedInstallation() / "engine" / "bin" / "kelvora-engine"
                     : options.executable;
  // A given command replaces the whole command line, so `executable` is then ignored.
  spawn.argv = options.command.empty() ? std::vector<std::string>{exe.string()} : options.command;
  spawn.env = options.env;
  spawn.unsetEnv = options.unsetEnv;
  spawn.pipeStdin = spawn.pipeStdout = spawn.pipeStderr = true;
  auto process = Subprocess::start(spawn, error);
  if (!process) return nullptr;

  std::unique_ptr<EngineProcess> engine(new EngineProcess());
  engine->process_ = std::move(process);
  engine->stdout_ = std::make_unique<LineReader>(engine->process_->stdoutFd());
  // The engine logs to standard error; a full pipe would block it.
  int fd = engine->process_->stderrFd();
  // The raw pointer stays valid for the thread because the object lives on the heap and its
  // destructor joins the thread.
  EngineProcess* self = engine.get();
  engine->stderrDrain_ = std::thread([self, fd] {
    char chunk[8192];
    for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      std::lock_guard<std::mutex> guard(self->stderrLock_);
      self->stderr_.append(chunk, static_cast<size_t>(n));
    }
  });
  return engine;
}

EngineProcess::~EngineProcess() {
  // The child is stopped first because the drain thread reads until the pipe ends, and the join
  // below waits for that.
  process_->stop(std::chrono::milliseconds(5000));
  // What the engine wrote after the test stopped reading is held against the schema too.
  if (!stdoutClosed_)
    while (nextLine(std::chrono::milliseconds(2000))) {
    }
  if (stderrDrain_.joinable()) stderrDrain_.join();
}

std::optional<std::string> EngineProcess::nextLine(std::chrono::milliseconds timeout) {
  auto line = stdout_->readLine(timeout);
  if (!line) return line;
  lines_.push_back(*line);
  if (auto problem = schemaProblem(*line))
    ADD_FAILURE() << "event breaks the protocol schema (" << *problem << "): " << *line;
  return line;
}

std::optional<Json> EngineProcess::nextEvent(std::chrono::milliseconds timeout) {
  auto line = nextLine(timeout);
  if (!line) return std::nullopt;
  // With exceptions turned off, bad JSON gives a discarded value that is_object() rejects. An
  // object without "event" fails the test but is still returned.
  Json event = Json::parse(*line, nullptr, false);
  EXPECT_TRUE(event.is_object() && event.contains("event")) << "not an event: " << *line;
  if (!event.is_object()) return std::nullopt;
  return event;
}

std::optional<Json> EngineProcess::nextMatching(const std::function<bool(const Json&)>& wanted,
                                                std::chrono::milliseconds timeout,
                                                std::vector<Json>* skipped) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is worked out anew for each read, so passed-over events do not extend the
    // wait: after 5 s of a 20 s timeout, the next read gets 15 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto event = nextEvent(left);
    // An empty result ends the search too, whether the read gave no line or the line was no JSON
    // object.
    if (!event || wanted(*event)) return event;
    if (skipped) skipped->push_back(*event);
  }
}

std::optional<Json> EngineProcess::nextAnswer(std::chrono::milliseconds timeout) {
  return nextMatching([](const Json& e) { return !isPeriodic(e); }, timeout);
}

std::optional<Json> EngineProcess::waitFor(const std::string& name,
                                           std::chrono::milliseconds timeout,
                                           std::vector<Json>* skipped) {
  return nextMatching([&](const Json& e) { return e["event"] == name; }, timeout, skipped);
}

std::string EngineProcess::stderrText() {
  // The drain thread may be appending, so the text is copied under the lock.
  std::lock_guard<std::mutex> guard(stderrLock_);
  return stderr_;
}

// An object without an "event" field counts as not periodic, so nextAnswer returns it.
bool isPeriodic(const Json& event) {
  return event.value("event", "") == "levels" || event.value("event", "") == "stats";
}

}  // namespace testing_support
