// kelvora-test-world: a private display, sound server and HTTPS session service for one test
// written in another language. Prints the world's settings as one JSON line, answers requests
// (world_requests.h) line by line, and takes everything down when its standard input ends or
// on SIGTERM or SIGINT.
//
//   kelvora-test-world [--screen WIDTHxHEIGHT]...
//
// The settings line: {"env": {NAME: VALUE, ...}, "unset": [NAME, ...], "dir": PATH,
// "service_host": "localhost:PORT", "ca_file": PATH}. A child started with `env` added to its
// environment and the `unset` names removed uses only this world, session checks included.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "session_service/test_authority.h"
#include "world/env_list.h"
#include "world_program/stop_signals.h"
#include "world_program/world_requests.h"

using world_program::Json;

namespace {

bool parseScreens(int argc, char** argv, testing_world::XvfbOptions& display) {
  std::vector<testing_world::XvfbScreen> screens;
  for (int i = 1; i < argc; ++i) {
    testing_world::XvfbScreen screen;
    if (std::strcmp(argv[i], "--screen") != 0 || i + 1 >= argc ||
        std::sscanf(argv[++i], "%dx%d", &screen.width, &screen.height) != 2)
      return false;
    screens.push_back(screen);
  }
  if (screens.size() > 1)
    display = testing_world::XvfbOptions::dualScreen();  // Xinerama layout for several heads
  if (!screens.empty()) display.screens = screens;
  return true;
}

Json settings(const testing_world::TestWorld& world,
              const session_service::ScriptedSessionService& service,
              const std::filesystem::path& caFile) {
  std::vector<std::string> env = world.environment();
  testing_world::mergeVars(env, {"KELVORA_SERVICE_HOST=" + service.hostAndPort(),
                                 "KELVORA_CA_FILE=" + caFile.string()});
  Json vars = Json::object();
  for (const std::string& entry : env) {
    size_t eq = entry.find('=');
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return {{"env", vars},
          {"unset", testing_world::TestWorld::variablesToUnset()},
          {"dir", world.tempDir().string()},
          {"service_host", service.hostAndPort()},
          {"ca_file", caFile.string()}};
}

void say(const Json& line) {
  std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Answers request lines until standard input ends or a stop signal arrives.
void serve(world_program::RunningWorld& running, int signalFd) {
  std::string pending;
  for (;;) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents) return;
    if (!watched[0].revents) continue;
    char chunk[4096];
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) return;
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.empty()) continue;
      say(world_program::handleRequest(running, Json::parse(line, nullptr, false)));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing_world::TestWorld::Options options;
  if (!parseScreens(argc, argv, options.display)) {
    std::fprintf(stderr, "usage: kelvora-test-world [--screen WIDTHxHEIGHT]...\n");
    return 2;
  }

  // Blocked before any thread starts, so that only the signal descriptor sees them.
  const int signalFd = world_program::stopSignalDescriptor();
  if (signalFd < 0) return 1;

  std::string error;
  auto world = testing_world::TestWorld::start(options, &error);
  if (!world) {
    std::fprintf(stderr, "kelvora-test-world: %s\n", error.c_str());
    return 1;
  }
  const std::filesystem::path caFile = world->tempDir() / "ca.pem";
  auto authority = session_service::TestAuthority::create("kelvora test world authority");
  if (!authority || !authority->writeCertificatePem(caFile)) {
    std::fprintf(stderr, "kelvora-test-world: cannot make the certificate authority\n");
    return 1;
  }
  auto service = session_service::ScriptedSessionService::start(
      authority->issue("DNS:localhost,IP:127.0.0.1"));
  if (!service) {
    std::fprintf(stderr, "kelvora-test-world: the session service cannot listen\n");
    return 1;
  }

  world_program::RunningWorld running{*world, *service, {}};
  say(settings(*world, *service, caFile));
  serve(running, signalFd);
  // Tones first: they play into the sound server that the world takes down.
  running.tones.clear();
  return 0;
}
