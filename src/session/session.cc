#include "session/session.h"

// Placeholder until the HTTPS check lands.
SessionResult verifySession(std::string_view) { return SessionResult::unavailable; }
