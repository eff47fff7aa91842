// Dispatch of commands and notices, and the periodic tick.
#include "engine/engine.h"

#include <util/platform.h>

#include <string_view>

#include "proto/channel.h"
#include "proto/json.h"

namespace {

constexpr uint64_t kLevelsIntervalNs = 100000000;  // 100 ms
constexpr uint64_t kStatsIntervalNs = 1000000000;  // 1 s

}  // namespace

// Every command the parent can send, with its handler. Names are compared exactly.
const Engine::Command Engine::commands[] = {
    {"list_devices", [](Engine& e, obs_data_t*) { e.cmdListDevices(); }},
    {"configure", [](Engine& e, obs_data_t* cmd) { e.cmdConfigure(cmd); }},
    {"start", [](Engine& e, obs_data_t* cmd) { e.cmdStart(cmd); }},
    {"stop", [](Engine& e, obs_data_t*) { e.cmdStop(); }},
    {"quit", [](Engine& e, obs_data_t* cmd) { e.cmdQuit(cmd); }},
    {"release", [](Engine& e, obs_data_t*) { e.cmdRelease(); }},
    {"ping", [](Engine&, obs_data_t*) { proto::sendEvent("pong"); }},
};

Engine::~Engine() {
  // Disconnects the output's signal handlers before their context goes away.
  teardownOutput();
}

void Engine::handle(obs_data_t* message) {
  // libobs returns an empty string for a field that is not set, so an empty "internal" marks a
  // command from the parent.
  const char* notice = obs_data_get_string(message, "internal");
  if (notice[0] != '\0') {
    // A notice from an output that has been taken down since is stale.
    if (static_cast<uint64_t>(obs_data_get_int(message, "gen")) == outputGen)
      handleNotice(notice, message);
    // Stale or current, a notice ends here; falling through would look it up as a command and
    // answer it with unknown_cmd.
    return;
  }

  const char* name = obs_data_get_string(message, "cmd");
  for (const Command& command : commands) {
    if (std::string_view(name) == command.name) {
      command.run(*this, message);
      return;
    }
  }
  proto::sendError("unknown_cmd", std::string("unknown command: ") + name);
}

void Engine::handleNotice(const char* name, obs_data_t* notice) {
  std::string_view kind = name;
  if (kind == "output_stopped") {
    onOutputStopped(static_cast<int32_t>(obs_data_get_int(notice, "code")),
                    obs_data_get_string(notice, "error"));
  } else if (kind == "file_changed") {
    // Stored as well as reported, since endOfRecording() names this path when the file is gone.
    recordingPath = obs_data_get_string(notice, "next_file");
    proto::sendEvent("file_changed",
                     [&](obs_data_t* e) { proto::setText(e, "file", recordingPath); });
  }
}

void Engine::cmdQuit(obs_data_t* cmd) {
  blog(LOG_INFO, "quit requested (%s)", obs_data_get_string(cmd, "reason"));
  // This alone ends nothing while a recording runs: shouldExit() also wants RecState::Idle, so the
  // stop can finish first. A stop already under way is not asked for again.
  quitRequested = true;
  if (recState == RecState::Recording) cmdStop();
}

void Engine::tick() {
  onDesktopEvents();
  const uint64_t now = os_gettime_ns();
  // The time moves to `now`, not on by one interval, so a late turn gives one report and no burst:
  // after a gap of 250 ms the next is due 100 ms later, not at once.
  if ((micSource || desktopSource) && now - lastLevelsNs >= kLevelsIntervalNs) {
    lastLevelsNs = now;
    sendLevels(now);
  }
  if (recState == RecState::Recording && now - lastStatsNs >= kStatsIntervalNs) {
    lastStatsNs = now;
    if (output) sendStats(now);
  }
  // May move recState to Stopping through stopForFault(), which is why the next check is a
  // separate `if` and runs in the same turn. Both get the same `now`, so the unsigned difference
  // to stopRequestedNs starts at 0 and cannot wrap.
  if (recState == RecState::Recording) watchRecording(now);
  if (recState == RecState::Stopping) {
    // Polled on each turn, as stopDeferred stays set until a frame has reached the output or 15 s
    // have passed.
    if (stopDeferred) releaseDeferredStop(now);
    runStopWatchdog(now);
  }
}
