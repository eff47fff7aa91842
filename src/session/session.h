// The HTTPS check of the parent's login session before a recording starts.
#pragma once

#include <string_view>

enum class SessionResult : int { valid = 0, rejected = 1, unavailable = 2 };

// Asks the session service whether `token` is a valid session. Blocks for the exchange;
// logs nothing.
SessionResult verifySession(std::string_view token);
