/*
 * Starts child processes with posix_spawnp and reads their output line by line. start() makes the
 * pipes, spawns the child and leaves the object holding the pid and our pipe ends. wait() does the
 * reaping and keeps the result in status_, which signal(), stop() and running() depend on.
 * LineReader only borrows a descriptor and does not close it, so the Subprocess must outlive the
 * reading. runCommand() joins these parts: start, drain stdout, wait.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

// An exit code of 3 stays 3, while a child killed by SIGKILL (9) gives 128 + 9 = 137.
int shellStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Entries are split at the first '=', so "A=b=c" sets A to "b=c". An entry without '=' is dropped,
// and a later duplicate replaces an earlier one.
std::vector<std::string> mergedEnvironment(const Subprocess::Options& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removal comes before the additions, so a name in both unsetEnv and env ends up with the value
  // from env.
  for (const auto& name : options.unsetEnv) vars.erase(name);
  for (const auto& entry : options.env) {
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> out;
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

std::unique_ptr<Subprocess> Subprocess::start(const Options& options, std::string* error) {
  auto fail = [&](const std::string& what) -> std::unique_ptr<Subprocess> {
    if (error) *error = what;
    return nullptr;
  };
  if (options.argv.empty()) return fail("no command");

  // -1 marks a pipe that was not asked for; the closing loops and the member functions test for
  // it.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // dup2 clears the close-on-exec flag on its copy, so the child keeps just descriptors 0 to 2.
  // Without O_CLOEXEC it would also hold the write end of its own stdin and never see the end of
  // input.
  if (options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) return fail("pipe");
  if (options.pipeStdout && pipe2(out, O_CLOEXEC) != 0) return fail("pipe");
  if (options.pipeStderr && pipe2(err, O_CLOEXEC) != 0) return fail("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeStdin) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (options.pipeStdout)
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else if (options.quiet)
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (options.pipeStderr)
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  else if (options.quiet)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The signal mask and ignored signals survive exec. write() ignores SIGPIPE in this process, so
  // without the reset a child started later would ignore it too.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = mergedEnvironment(options);
  // These pointers refer to the strings in options.argv and env, which must stay unchanged until
  // the spawn; exec needs the closing null in both arrays.
  std::vector<char*> argvPtrs, envPtrs;
  for (auto& a : options.argv) argvPtrs.push_back(const_cast<char*>(a.c_str()));
  argvPtrs.push_back(nullptr);
  for (auto& e : env) envPtrs.push_back(const_cast<char*>(e.c_str()));
  envPtrs.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, options.argv[0].c_str(), &actions, &attr, argvPtrs.data(),
                        envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copies of the child's ends must go whether or not the spawn worked: while we held a write
  // end, reading the child's output would never reach its end.
  for (int fd : {in[0], out[1], err[1]})
    if (fd >= 0) close(fd);
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    for (int fd : {in[1], out[0], err[0]})
      if (fd >= 0) close(fd);
    return fail("cannot start " + options.argv[0] + ": " + strerror(rc));
  }

  std::unique_ptr<Subprocess> p(new Subprocess());
  p->pid_ = pid;
  p->stdin_ = in[1];
  p->stdout_ = out[0];
  p->stderr_ = err[0];
  return p;
}

// Stopping first means the child gets SIGTERM before its pipes close. With the default grace this
// can block for 2 s, and up to 10 s more after SIGKILL.
Subprocess::~Subprocess() {
  stop();
  for (int fd : {stdin_, stdout_, stderr_})
    if (fd >= 0) close(fd);
}

bool Subprocess::write(const std::string& bytes) {
  // A child that has already ended must give a failed write, not end the test program.
  static std::once_flag ignorePipeSignal;
  std::call_once(ignorePipeSignal, [] { ::signal(SIGPIPE, SIG_IGN); });
  size_t done = 0;
  while (done < bytes.size()) {
    if (stdin_ < 0) return false;
    ssize_t n = ::write(stdin_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A pipe may take part of the data: if 4 of 10 bytes went, the next round sends the remaining
    // 6.
    done += static_cast<size_t>(n);
  }
  return true;
}

// The child sees the end of its input. The -1 makes a repeated call do nothing and later writes
// return false.
void Subprocess::closeStdin() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
}

void Subprocess::closeStdout() {
  if (stdout_ >= 0) close(stdout_);
  stdout_ = -1;
}

void Subprocess::signal(int sig) {
  // After reaping, the system may give the pid to another process, so a known status blocks the
  // kill.
  if (!status_ && pid_ > 0) kill(pid_, sig);
}

// Polls every 10 ms. waitpid runs before the deadline is checked, so a timeout of 0, as in
// running(), still notices a child that has ended.
std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = shellStatus(raw);
      return status_;
    }
    // An error such as ECHILD is final, so -1 is stored and later calls return it at once.
    if (r < 0 && errno != EINTR) {
      status_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Subprocess::running() { return !wait(std::chrono::milliseconds(0)); }

void Subprocess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGTERM);
  if (!wait(grace)) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
}

std::optional<std::string> LineReader::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read can bring several lines. From "a\nb\nc" the calls return "a", then "b", and "c"
    // stays in pending().
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // Checked after the buffer, so whole lines received before the end are still handed out.
    if (eof_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char chunk[65536];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read error counts as the end of the stream, like a read of 0 bytes.
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

int runCommand(const std::vector<std::string>& argv, std::string* out,
               const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  Subprocess::Options options;
  options.argv = argv;
  options.env = env;
  options.pipeStdout = out != nullptr;
  options.quiet = true;
  auto p = Subprocess::start(options);
  if (!p) return -1;
  // stdout is drained before the wait, since a child that fills the pipe would block and never
  // exit.
  if (out) {
    LineReader reader(p->stdoutFd());
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reader.eof() && std::chrono::steady_clock::now() < deadline) {
      if (auto line = reader.readLine(std::chrono::milliseconds(200))) *out += *line + "\n";
    }
    *out += reader.pending();
  }
  auto status = p->wait(timeout);
  if (!status) {
    p->stop();
    return -1;
  }
  return *status;
}

}  // namespace testing_support
