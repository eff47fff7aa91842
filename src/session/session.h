// The HTTPS check of the parent's login session before a recording starts.
#pragma once

#include <string>
#include <string_view>

enum class SessionResult : int { valid = 0, rejected = 1, unavailable = 2 };

// Where the session service is, and which authorities vouch for it.
struct SessionServiceConfig {
  std::string host;    // "name" or "name:port" (port 443 when absent)
  std::string caFile;  // PEM bundle trusted instead of the system store; empty = system store
};

// The service named by KELVORA_SERVICE_HOST and KELVORA_CA_FILE, read now; the built-in host
// when KELVORA_SERVICE_HOST is unset or empty.
SessionServiceConfig sessionServiceConfigFromEnvironment();

// Asks the session service whether `token` is a valid session. Blocks for the exchange;
// logs nothing. Unless the session is valid, `why` (when given) says why, for the log: which
// step failed and the HTTPS client's error, or what the service answered. It never holds the
// token or anything the service sent.
SessionResult verifySession(std::string_view token, std::string* why = nullptr);

// The same check against an explicitly given service.
SessionResult verifySession(std::string_view token, const SessionServiceConfig& service,
                            std::string* why = nullptr);
