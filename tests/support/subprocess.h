// Child processes for tests: started with optional pipes, and never left behind (the destructor
// terminates and reaps them).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class Subprocess {
 public:
  struct Options {
    std::vector<std::string> argv;       // argv[0] is looked up in PATH when it has no '/'
    std::vector<std::string> env;        // "KEY=VALUE" entries added to (or replacing) ours
    std::vector<std::string> unsetEnv;   // names removed from the inherited environment
    bool pipeStdin = false;
    bool pipeStdout = false;
    bool pipeStderr = false;
    bool quiet = false;                  // stdout/stderr to /dev/null when not piped
    std::string cwd;
  };

  // Starts the process; nullptr with `error` set when it cannot be started.
  static std::unique_ptr<Subprocess> start(const Options& options, std::string* error = nullptr);
  ~Subprocess();

  pid_t pid() const { return pid_; }
  int stdinFd() const { return stdin_; }
  int stdoutFd() const { return stdout_; }
  int stderrFd() const { return stderr_; }

  // Writes all of `bytes` to the child's standard input; false when the pipe is closed.
  bool write(const std::string& bytes);
  void closeStdin();
  // Closes our end of the child's standard output: its writes then fail with a broken pipe.
  void closeStdout();

  void signal(int sig);

  // Waits for the exit; the shell-style status (exit code, or 128 + signal number), or none
  // on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();

  // SIGTERM, then SIGKILL after `grace`; reaps the child.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  Subprocess() = default;
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::optional<int> status_;
};

// Reads lines from a file descriptor, each read bounded by a deadline, so a silent peer fails a
// test instead of hanging it.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its LF; none on time-out or at the end of the stream (see eof()).
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  bool eof() const { return eof_; }
  // Everything read so far that is not yet a whole line.
  const std::string& pending() const { return buffer_; }

 private:
  int fd_;
  bool eof_ = false;
  std::string buffer_;
};

// Runs a command to completion and returns its status (or -1 when it cannot run); stdout is
// captured into `out` when given.
int runCommand(const std::vector<std::string>& argv, std::string* out = nullptr,
               const std::vector<std::string>& env = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace testing_support
