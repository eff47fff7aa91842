#include "proto/channel.h"

#include <cstdio>
#include <mutex>

#include "platform/platform.h"
#include "proto/command_queue.h"
#include "proto/json.h"

namespace proto {

namespace {

std::mutex stdoutMutex;
FILE* commandStream = stdin;
FILE* eventStream = stdout;

void writeLine(const char* json) {
  std::lock_guard<std::mutex> guard(stdoutMutex);
  fputs(json, eventStream);
  fputc('\n', eventStream);
  fflush(eventStream);
}

void writeError(std::string_view code, std::string_view message) {
  sendEvent("error", [&](obs_data_t* e) {
    setText(e, "code", code);
    setText(e, "message", message);
  });
}

}  // namespace

void setStreams(FILE* commands, FILE* events) {
  commandStream = commands;
  eventStream = events;
}

void sendEvent(const char* name, const EventFiller& fill) {
  obs_data_t* event = obs_data_create();
  obs_data_set_string(event, "event", name);
  if (fill) fill(event);
  if (const char* json = obs_data_get_json(event)) writeLine(json);
  obs_data_release(event);
}

void sendError(std::string_view code, std::string_view message) {
  std::string c = writableText(code), m = writableText(message);
  blog(LOG_WARNING, "error event: %s: %s", c.c_str(), m.c_str());
  writeError(c, m);
}

void handleInputLine(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  if (line.empty()) return;

  if (obs_data_t* record = parseRecord(line)) {
    // Notices come only from the engine's own output callbacks; a parent's line must not be
    // able to pose as one.
    obs_data_erase(record, "internal");
    CommandQueue::instance().push(record);
    return;
  }
  // The log gets the code and the fixed text only: the line may hold a session token.
  blog(LOG_WARNING, "error event: %s: %s", "bad_json", "cannot parse command: ");
  writeError("bad_json", "cannot parse command: " + line);
}

void readCommands() {
  for (std::string line; platform::readLine(commandStream, line);) handleInputLine(line);

  obs_data_t* quit = obs_data_create();
  obs_data_set_string(quit, "cmd", "quit");
  obs_data_set_string(quit, "reason", "stdin_closed");
  CommandQueue::instance().push(quit);
}

}  // namespace proto

