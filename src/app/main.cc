// The engine process: start-up, the main loop, and the end of the run.
#include <obs.hpp>

#include <string>
#include <thread>

#include "engine/encoders.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "proto/channel.h"
#include "proto/command_queue.h"
#include "proto/json.h"
#include "util/logging.h"
#include "util/paths.h"

namespace {

constexpr unsigned kPopTimeoutMs = 50;

// Console interrupts and close requests (Ctrl+C, termination, hang-up) end the run like a quit
// from the parent.
void onConsoleControl() {
  obs_data_t* quit = obs_data_create();
  obs_data_set_string(quit, "cmd", "quit");
  obs_data_set_string(quit, "reason", "console_ctrl");
  CommandQueue::instance().push(quit);
}

void startReader() { std::thread(proto::readCommands).detach(); }

}  // namespace

int main(int argc, char** argv) {
  platform::prepareProcess();
  const platform::ControlStreams channel = platform::takeControlStreams();
  proto::setStreams(channel.in, channel.out);
  platform::setWorkingDirectory(exeDir());
  initLogging();
  platform::installSystemCrashHandler();
  platform::CommandLine args(argc, argv);
  platform::raisePriority();
  platform::installConsoleControl(onConsoleControl);

  const std::string logPath = utf8FromPath(logFilePath());
  blog(LOG_INFO, "log file: %s", logPath.c_str());

  Engine engine(args.argc(), args.argv());
  std::string errorText;
  if (!engine.init(errorText)) {
    blog(LOG_ERROR, "init failed: %s", errorText.c_str());
    proto::sendEvent("fatal", [&](obs_data_t* e) {
      obs_data_set_string(e, "code", "init_failed");
      proto::setText(e, "message", errorText);
      proto::setText(e, "log_file", logPath);
    });
    engine.shutdown();
    platform::runFinished();
    return 2;
  }

  proto::sendEvent("ready", [&](obs_data_t* e) {
    obs_data_set_string(e, "obs_version", obs_get_version_string());
    proto::setText(e, "log_file", logPath);
    OBSDataArrayAutoRelease encoders = buildEncoderArray(engine.availableEncoders());
    obs_data_set_array(e, "encoders", encoders);
  });
  startReader();

  while (!engine.shouldExit()) {
    // The loop owns each message it pops; it is released at the end of the turn.
    OBSDataAutoRelease message = CommandQueue::instance().pop(kPopTimeoutMs);
    if (message) engine.handle(message);
    engine.tick();
  }

  engine.shutdown();
  proto::sendEvent("exited");
  platform::runFinished();
  return 0;
}
