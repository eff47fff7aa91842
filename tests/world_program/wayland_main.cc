// kelvora-test-wayland-world: the headless Wayland desktop of the Wayland tests, with a session
// service and a tone on each sound device, for benchmarks. Prints one JSON line, then keeps
// everything up until standard input ends or SIGTERM or SIGINT arrives.
//
//   kelvora-test-wayland-world [--screen WIDTHxHEIGHT]
//
// The line: {"env": {NAME: VALUE, ...}, "unset": [NAME, ...], "dir": PATH, "pids": [...]}; `env`
// holds XWayland's DISPLAY too, for content shown by an X client, and the session service's
// settings. The tones: 440 Hz into the desktop, 1 kHz into the microphone.
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

#include "session_service/scripted_session_service.h"
#include "session_service/test_authority.h"
#include "world/wayland_world.h"
#include "world_program/stop_signals.h"

int main(int argc, char** argv) {
  testing_world::WaylandWorld::Options options;
  if (argc == 3 && std::strcmp(argv[1], "--screen") == 0) {
    if (std::sscanf(argv[2], "%dx%d", &options.width, &options.height) != 2) return 2;
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: kelvora-test-wayland-world [--screen WIDTHxHEIGHT]\n");
    return 2;
  }
  const int signalFd = world_program::stopSignalDescriptor();
  if (signalFd < 0) return 1;

  std::string error;
  auto world = testing_world::WaylandWorld::start(options, &error);
  if (!world) {
    std::fprintf(stderr, "kelvora-test-wayland-world: %s\n", error.c_str());
    return 1;
  }
  const auto caFile = world->tempDir() / "ca.pem";
  auto authority = session_service::TestAuthority::create("kelvora test world authority");
  auto service = authority && authority->writeCertificatePem(caFile)
                     ? session_service::ScriptedSessionService::start(
                           authority->issue("DNS:localhost,IP:127.0.0.1"))
                     : nullptr;
  auto desktop = world->playIntoDesktop(440, 0.3, &error);
  auto mic = desktop ? world->playIntoMicrophone(1000, 0.3, &error) : nullptr;
  if (!service || !mic) {
    std::fprintf(stderr, "kelvora-test-wayland-world: session service or tones: %s\n",
                 error.c_str());
    return 1;
  }

  nlohmann::json env = nlohmann::json::object();
  std::vector<std::string> vars = world->environment(true);
  vars.push_back("KELVORA_SERVICE_HOST=" + service->hostAndPort());
  vars.push_back("KELVORA_CA_FILE=" + caFile.string());
  for (const std::string& entry : vars) {
    const size_t eq = entry.find('=');
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::string line = nlohmann::json{{"env", env},
                                    {"unset", testing_world::WaylandWorld::variablesToUnset()},
                                    {"dir", world->tempDir().string()},
                                    {"pids", world->pids()}}
                         .dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  for (;;) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents) break;
    char chunk[256];
    if (watched[0].revents && read(STDIN_FILENO, chunk, sizeof chunk) <= 0) break;
  }
  return 0;
}
