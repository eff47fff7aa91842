// kelvora-session-service: the local HTTPS session service for demos. Makes a private
// certificate authority, writes its certificate to --ca-out, answers every session check with
// {"id":"demo-user"}, prints "localhost:PORT" as its first line and runs until SIGTERM, SIGINT
// or the end of its standard input.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "session_service/scripted_session_service.h"
#include "session_service/test_authority.h"

using namespace session_service;

namespace {

int usage() {
  std::fprintf(stderr, "usage: kelvora-session-service --ca-out FILE\n");
  return 2;
}

// Blocks until a termination signal arrives or standard input reaches its end.
void waitForShutdown(int signalFd) {
  for (;;) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0 && errno != EINTR) return;
    if (watched[1].revents) return;
    if (watched[0].revents) {
      char discard[256];
      if (read(STDIN_FILENO, discard, sizeof discard) <= 0) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--ca-out") != 0) return usage();

  // Blocked before any thread starts, so that only the signal descriptor sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signalFd < 0) return 1;

  auto authority = TestAuthority::create("kelvora demo authority");
  if (!authority || !authority->writeCertificatePem(argv[2])) {
    std::fprintf(stderr, "kelvora-session-service: cannot write %s\n", argv[2]);
    return 1;
  }
  auto service = ScriptedSessionService::start(authority->issue("DNS:localhost,IP:127.0.0.1"));
  if (!service) {
    std::fprintf(stderr, "kelvora-session-service: cannot listen\n");
    return 1;
  }
  Answer demo;
  demo.body = R"({"id":"demo-user"})";
  service->setDefaultAnswer(demo);

  std::printf("%s\n", service->hostAndPort().c_str());
  std::fflush(stdout);
  waitForShutdown(signalFd);
  return 0;
}
