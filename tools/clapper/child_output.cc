/*
 * Spawns the program with both outputs on pipes, polls the two together so that neither can fill
 * up and stall the child, then reaps it. Standard output is passed on as raw chunks, standard
 * error as assembled lines, all on the calling thread before the function returns.
 */
#include "child_output.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace clapper {

int runReading(const std::vector<std::string>& argv,
               const std::function<void(const char*, size_t)>& onStdout,
               const std::function<void(const std::string&)>& onStderrLine) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or read would never report end of file and the loop would
  // not finish.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return -1;
  }

  std::string line;
  char buffer[65536];
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(p.fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        p.fd = -1;
        --open;
        continue;
      }
      if (p.fd == out[0]) {
        onStdout(buffer, static_cast<size_t>(n));
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        // Carriage returns end a line too, and empty lines are dropped: "a\r\nb\n" yields "a" and
        // "b".
        if (buffer[i] == '\n' || buffer[i] == '\r') {
          if (!line.empty()) onStderrLine(line);
          line.clear();
        } else {
          line += buffer[i];
        }
      }
    }
  }
  if (!line.empty()) onStderrLine(line);
  // Only a failed poll leaves pipes open here; closing them before the wait keeps the child from
  // blocking on a full one.
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace clapper
