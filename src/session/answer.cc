#include "session/answer.h"

#include <obs-data.h>

#include <string>
#include <utility>

#include "util/logging.h"

namespace {

// A 200 answer names a user when it is a JSON record with a non-empty "id" string.
SessionResult judgeBody(std::string_view body) {
  // The C-string reader would stop at a NUL and judge only what came before it.
  if (body.find('\0') != std::string_view::npos) return SessionResult::unavailable;
  // The reader quotes text it rejects into the log, and this text may echo the token.
  LogMute mute;
  obs_data_t* record = obs_data_create_from_json(std::string(body).c_str());
  if (!record) return SessionResult::unavailable;
  const char* id = obs_data_get_string(record, "id");
  bool named = id && *id;
  obs_data_release(record);
  return named ? SessionResult::valid : SessionResult::unavailable;
}

}  // namespace

SessionResult judgeAnswer(long status, bool complete, std::string_view body,
                          const std::string& failure, std::string* why) {
  std::string reason;
  SessionResult result;
  // The status line decides a refusal even if the rest of the answer never arrives.
  if (status == 401 || status == 403) {
    result = SessionResult::rejected;
    reason = "the service refused the session (status " + std::to_string(status) + ")";
  } else if (status != 200 || !complete) {
    result = SessionResult::unavailable;
    const std::string cut = failure.empty() ? "no complete answer" : failure;
    if (status == 200)
      reason = cut;
    else if (status == 0)
      reason = "no answer: " + cut;
    else
      reason = "the service answered status " + std::to_string(status);
  } else {
    result = judgeBody(body);
    reason = "the answer names no user (no JSON record with a non-empty \"id\" string)";
  }
  if (why) *why = result == SessionResult::valid ? std::string() : std::move(reason);
  return result;
}
