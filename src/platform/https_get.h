// One HTTPS GET, carried by the system's client: libcurl (https_get-curl.cc) or WinHTTP
// (https_get-win32.cc). The caller decides what the answer means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct HttpsRequest {
  std::string authority;  // "name" or "name:port" as validated by the caller, for the URL
  std::string hostName;   // the name alone (an IPv6 address keeps its brackets)
  uint16_t port = 443;
  std::string path;
  std::string userAgent;
  // Extra header lines ("Name: value"). They may carry a secret: they go only to a server
  // whose certificate has been verified against the trusted set.
  std::vector<std::string> headers;
  // PEM bundle trusted instead of the system store; empty means the system store.
  std::string caFile;
  // Limits of the phases, in milliseconds.
  int resolveMs = 0;
  int connectMs = 0;
  int sendMs = 0;
  int receiveMs = 0;
};

struct HttpsAnswer {
  long status = 0;        // 0 when no status arrived
  bool complete = false;  // the exchange ended normally and the body stayed within the limit
  std::string body;       // kept for status 200 only, at most the limit
  // Why the exchange ended early, for the log: the step that failed and the client's own error
  // (for example "WinHttpSendRequest failed: error 12029 (ERROR_WINHTTP_CANNOT_CONNECT)").
  // Never holds a header, the body or anything else the peer sent. Empty when it did not end
  // early.
  std::string failure;
};

// Sends the GET and waits for the answer. No cookie store, no redirects, no authentication
// answered, no connection kept for later, no proxy of the caller's choosing. Blocks; logs
// nothing (what went wrong is in the answer's `failure`); callable from any thread.
HttpsAnswer httpsGet(const HttpsRequest& request, std::size_t maxBody);

}  // namespace platform
