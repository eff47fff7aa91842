// What the session service's answer means, whatever carried it.
#pragma once

#include <string>
#include <string_view>

#include "session/session.h"

// Judges one answer: `status` is the HTTP status (0 when none arrived), `complete` says the
// whole body arrived within the limits, `body` is what arrived. 401 and 403 reject the session
// even when the rest of the answer is missing; only a complete 200 whose body is a JSON record
// with a non-empty "id" string makes it valid. Logs nothing. Unless the session is valid, `why`
// (when given) says what decided, for the log: `failure` is what stopped the exchange, if
// anything did. Nothing the service sent is quoted.
SessionResult judgeAnswer(long status, bool complete, std::string_view body,
                          const std::string& failure, std::string* why);
