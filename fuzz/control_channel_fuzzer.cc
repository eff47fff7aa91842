// Fuzz target: bytes that arrive on the control channel. They go through the reader as standard
// input would (line framing, JSON parse, queue or "bad_json"), then every queued record goes
// through the reads that dispatch and the command handlers make of it.
//
// Besides crashes, leaks and sanitizer reports, it stops on a broken promise of the channel:
// - every line that is not empty after framing is either queued as one record or answered with
//   exactly one "bad_json" error that quotes it; the end of input queues one quit;
// - records come out of the queue in line order, never posing as an internal notice;
// - every event written is one line of valid JSON with exactly the expected fields.
#include <obs.hpp>
#include <util/base.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture_types.h"
#include "proto/channel.h"
#include "proto/command_queue.h"
#include "proto/json.h"
#include "session/session.h"

namespace {

// An event as the parent reads it: its fields, all of them strings in the events checked here.
using Event = std::map<std::string, std::string>;

void dropLogLine(int, const char*, va_list, void*) {}

void check(bool ok, const char* broken) {
  if (ok) return;
  fprintf(stderr, "control channel: %s\n", broken);
  abort();
}

// The lines the reader must act on: LF-separated, one trailing CR and a leading UTF-8 byte
// order mark removed, empty lines skipped. A last line without LF counts.
std::vector<std::string> framedLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(bytes.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The events written to `text`, each checked to be one line holding one JSON object.
std::vector<Event> parseEvents(std::string_view text) {
  std::vector<Event> events;
  check(text.empty() || text.back() == '\n', "an event line without its line feed");
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line(text.substr(start, end - start));
    start = end + 1;
    check(line.find('\0') == std::string::npos, "a NUL byte in an event line");
    OBSDataAutoRelease record = obs_data_create_from_json(line.c_str());
    check(record != nullptr, "an event line that is not JSON");
    Event event;
    for (obs_data_item_t* item = obs_data_first(record); item; obs_data_item_next(&item)) {
      check(obs_data_item_gettype(item) == OBS_DATA_STRING, "an event field that is not text");
      event[obs_data_item_get_name(item)] = obs_data_item_get_string(item);
    }
    events.push_back(std::move(event));
  }
  return events;
}

Event errorEvent(const std::string& code, const std::string& message) {
  return Event{{"event", "error"}, {"code", code}, {"message", message}};
}

bool isCommand(const std::string& name) {
  for (const char* known : {"list_devices", "configure", "start", "stop", "quit", "release", "ping"})
    if (name == known) return true;
  return false;
}

// Dispatch and the handlers read a command record this way (engine.cc, capture.cc,
// recording.cc); the events that dispatch answers by itself are appended to `expected`.
void readAsTheEngineDoes(obs_data_t* record, std::vector<Event>& expected) {
  check(obs_data_get_string(record, "internal")[0] == '\0', "a parent's line reached dispatch as a notice");
  const std::string name = obs_data_get_string(record, "cmd");

  if (name == "configure") {
    const std::string monitorId = obs_data_get_string(record, "monitor_id");
    const std::string micId = obs_data_get_string(record, "mic_id");
    const std::string desktopId = obs_data_get_string(record, "desktop_id");
    (void)obs_data_get_bool(record, "audio_only");
    OBSDataAutoRelease settings = obs_data_create();
    // The X screen capture, the one whose settings come from the id.
    std::string reason;
    const platform::ScreenCapture* x11 = platform::chooseScreenCapture(
        [](const char* type) { return std::string_view(type) == "xshm_input"; }, reason);
    check(x11 && x11->monitorProperty, "no X screen capture");
    x11->setSettings(settings, monitorId, /*cpuFrames=*/true);
    // Whatever the id, the capture gets a screen number it can take: a real one or none.
    const long long screen = obs_data_get_int(settings, x11->monitorProperty);
    check(screen >= 0 && screen <= (1 << 20), "a monitor id gave an impossible screen number");
    check(x11->monitorIdOf(settings) == std::to_string(screen), "the monitor id does not read back");
    (void)micId;
    (void)desktopId;
  } else if (name == "start") {
    const std::string session = obs_data_get_string(record, "session");
    // Without a usable service the check ends after its token test, before any network use.
    SessionResult result = verifySession(session, SessionServiceConfig{});
    check(result != SessionResult::valid, "a session was valid without any service");
    if (session.empty() || session.size() > 512)
      check(result == SessionResult::rejected, "a token of impossible length was not rejected");
    (void)obs_data_get_string(record, "directory");
    (void)obs_data_get_string(record, "encoder");
  } else if (name == "quit") {
    blog(LOG_INFO, "quit requested (%s)", obs_data_get_string(record, "reason"));
  } else if (name == "ping") {
    proto::sendEvent("pong");
    expected.push_back(Event{{"event", "pong"}});
  } else if (!isCommand(name)) {
    proto::sendError("unknown_cmd", "unknown command: " + name);
    expected.push_back(errorEvent("unknown_cmd", "unknown command: " + name));
  }
}

std::string jsonOf(obs_data_t* record) {
  const char* text = obs_data_get_json(record);
  return text ? text : "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base_set_log_handler(dropLogLine, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen needs at least one byte; the empty input is trivial
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  FILE* input = fmemopen(const_cast<uint8_t*>(data), size, "r");
  char* written = nullptr;
  size_t writtenSize = 0;
  FILE* output = open_memstream(&written, &writtenSize);
  check(input && output, "cannot open the test streams");
  proto::setStreams(input, output);

  // Reading: each line is queued or answered with "bad_json".
  proto::readCommands();
  std::vector<Event> expected;
  std::vector<std::string> queuedJson;
  for (const std::string& line : framedLines(bytes)) {
    OBSDataAutoRelease parsed = proto::parseRecord(line);
    if (parsed) {
      obs_data_erase(parsed, "internal");
      queuedJson.push_back(jsonOf(parsed));
    } else {
      expected.push_back(errorEvent("bad_json", proto::writableText("cannot parse command: " + line)));
    }
  }

  // Dispatch: the records in line order, then the quit of the end of input.
  CommandQueue& queue = CommandQueue::instance();
  for (const std::string& json : queuedJson) {
    OBSDataAutoRelease record = queue.pop(0);
    check(record != nullptr, "a parsed line was not queued");
    check(jsonOf(record) == json, "the queue changed a record or its order");
    readAsTheEngineDoes(record, expected);
  }
  OBSDataAutoRelease quit = queue.pop(0);
  check(quit && std::string_view(obs_data_get_string(quit, "cmd")) == "quit" &&
            std::string_view(obs_data_get_string(quit, "reason")) == "stdin_closed",
        "the end of input did not queue the quit");
  // Anything the reader queued beyond that is caught by the next input, whose first record
  // would then not be its own.

  fclose(input);
  fclose(output);
  std::vector<Event> events = parseEvents(std::string_view(written, writtenSize));
  free(written);
  check(events == expected, "the events differ from the lines read");
  return 0;
}
