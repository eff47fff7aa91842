/*
 * Turns a token and a service setting into one HTTPS GET and hands the outcome to judgeAnswer. The
 * token is checked before the host, and a bad value of either returns before any connection is
 * made. The overload without a service setting reads the environment and forwards to the other,
 * which does the work. Only constants are shared, so each call builds its own request and calls do
 * not affect one another here.
 */
#include "session/session.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/https_get.h"
#include "session/answer.h"

namespace {

constexpr std::size_t kMaxTokenBytes = 512;
constexpr std::size_t kMaxBodyBytes = 32768;
constexpr const char* kPath = "/api/auth/me";
constexpr const char* kUserAgent = "KelvoraRecorder";
constexpr const char* kVersionHeader = "X-Recorder-Version: " KELVORA_VERSION;
constexpr const char* kCookiePrefix = "Cookie: TALVIRA_SESSION=";

// Limits of the exchange's phases.
constexpr int kResolveMs = 4000;
constexpr int kConnectMs = 4000;
constexpr int kSendMs = 4000;
constexpr int kReceiveMs = 5000;

// Bytes a token may contain: those that need no quoting in a cookie value.
constexpr std::array<bool, 256> kTokenBytes = [] {
  // Indexed by byte value. Whatever the list below does not name stays false, including NUL and
  // all bytes from 0x80 up.
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(
           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/-_="))
    table[c] = true;
  return table;
}();

bool isWellFormedToken(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  // The cast is needed where char is signed: byte 0x80 would otherwise index the table at -128.
  return std::all_of(token.begin(), token.end(),
                     [](char c) { return kTokenBytes[static_cast<unsigned char>(c)]; });
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHostNameByte(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}
bool isIpv6Byte(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// The host goes into the URL verbatim, so anything that could change the URL's meaning
// (user info, a path, a query) makes the configuration unusable instead.
bool parseHost(std::string_view host, platform::HttpsRequest& request) {
  std::string_view name = host, port;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    // A closing bracket at index 1 means "[]", which holds no address.
    if (close == std::string_view::npos || close < 2) return false;
    if (!std::all_of(host.begin() + 1, host.begin() + close, isIpv6Byte)) return false;
    // The name keeps its brackets: "[::1]:8443" gives the name "[::1]" and the port "8443".
    name = host.substr(0, close + 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
    if (!rest.empty() && port.empty()) return false;
  } else {
    // The first colon splits name from port, so an IPv6 address without brackets fails: "::1"
    // leaves an empty name, and in "fe80::1" the port ":1" is not all digits.
    std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty() || !std::all_of(name.begin(), name.end(), isHostNameByte)) return false;
  }
  int number = 443;
  if (!port.empty()) {
    // At most five digits keeps atoi well inside int; 99999 still gets this far and is stopped by
    // the range test.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return false;
    number = std::atoi(std::string(port).c_str());
    if (number < 1 || number > 65535) return false;
  }
  request.authority = host;
  request.hostName = name;
  request.port = static_cast<uint16_t>(number);
  return true;
}

}  // namespace

SessionServiceConfig sessionServiceConfigFromEnvironment() {
  SessionServiceConfig service;
  const char* host = std::getenv("KELVORA_SERVICE_HOST");
  service.host = host && *host ? host : KELVORA_DEFAULT_SERVICE_HOST;
  // A variable that is set but empty acts like an unset one: caFile stays empty, which selects the
  // system store.
  if (const char* caFile = std::getenv("KELVORA_CA_FILE")) service.caFile = caFile;
  return service;
}

SessionResult verifySession(std::string_view token, std::string* why) {
  // A malformed token is refused before the environment is read.
  if (!isWellFormedToken(token)) return verifySession(token, {}, why);
  return verifySession(token, sessionServiceConfigFromEnvironment(), why);
}

SessionResult verifySession(std::string_view token, const SessionServiceConfig& service,
                            std::string* why) {
  auto decided = [why](SessionResult result, const char* reason) {
    if (why) *why = reason;
    return result;
  };
  if (token.empty()) return decided(SessionResult::rejected, "no session token");
  if (!isWellFormedToken(token))
    return decided(SessionResult::rejected, "the session token is malformed");
  platform::HttpsRequest request;
  if (!parseHost(service.host, request))
    return decided(SessionResult::unavailable, "the service host setting is unusable");
  request.path = kPath;
  request.userAgent = kUserAgent;
  // The token is joined to the header unescaped. That works only because isWellFormedToken has
  // already excluded line breaks, semicolons and the other bytes that would end the cookie or the
  // header.
  request.headers = {kVersionHeader, kCookiePrefix + std::string(token)};
  request.caFile = service.caFile;
  request.resolveMs = kResolveMs;
  request.connectMs = kConnectMs;
  request.sendMs = kSendMs;
  request.receiveMs = kReceiveMs;

  const platform::HttpsAnswer answer = platform::httpsGet(request, kMaxBodyBytes);
  return judgeAnswer(answer.status, answer.complete, answer.body, answer.failure, why);
}
