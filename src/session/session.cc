#include "session/session.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "session/answer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxTokenBytes = 512;
constexpr std::size_t kMaxBodyBytes = 32768;
constexpr const char* kPath = "/api/auth/me";
constexpr const char* kUserAgent = "KelvoraRecorder";
constexpr const char* kVersionHeader = "X-Recorder-Version: 0.1.10";
constexpr const char* kCookiePrefix = "Cookie: TALVIRA_SESSION=";

// Time limits. The service's first client had four per-phase limits (resolve 4 s, connect 4 s,
// send 4 s, receive 5 s); libcurl has no per-phase resolve or send limit, so:
//  - resolve + TCP connect + TLS handshake share one connect limit of 4 + 4 s;
//  - once the TCP connection stands, 5 s without a sign of life from the peer (the connection
//    itself, the end of the handshake, a header line, body bytes) end the exchange. This is the
//    receive limit, and it also covers a handshake that the peer never answers. libcurl's
//    low-speed limit is not used: it only runs after the handshake, so a peer that accepts and
//    stays silent would last the whole connect limit. The progress callback that enforces this
//    runs about once a second while nothing happens: the check gives up 5 to 6 s into silence;
//  - the whole exchange is bounded by the sum of the four.
constexpr long kConnectLimitMs = 4000 + 4000;
constexpr auto kSilenceLimit = std::chrono::milliseconds(5000);
constexpr long kTotalLimitMs = 4000 + 4000 + 4000 + 5000;

// Bytes a token may contain: those that need no quoting in a cookie value.
constexpr std::array<bool, 256> kTokenBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(
           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/-_="))
    table[c] = true;
  return table;
}();

bool isWellFormedToken(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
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
bool isUsableHost(std::string_view host) {
  std::string_view name = host, port;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    if (!std::all_of(host.begin() + 1, host.begin() + close, isIpv6Byte)) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
    if (!rest.empty() && port.empty()) return false;
  } else {
    std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty() || !std::all_of(name.begin(), name.end(), isHostNameByte)) return false;
  }
  if (port.empty()) return true;
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return false;
  int number = std::atoi(std::string(port).c_str());
  return number >= 1 && number <= 65535;
}

bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// One exchange's state, shared with libcurl's callbacks. Outlives the easy handle, whose
// clean-up may still close a socket through onSocketClose.
struct Exchange {
  CURL* handle = nullptr;
  std::string body;
  bool bodyTooLarge = false;
  std::vector<curl_socket_t> sockets;  // open connection attempts
  bool connected = false;              // a TCP connection stands
  bool secured = false;                // the TLS handshake is over
  Clock::time_point lastHeard;         // last sign of life from the peer, once connected
};

bool isConnected(curl_socket_t socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

int onSocketOpen(void* data, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Exchange*>(data)->sockets.push_back(socket);
  return CURL_SOCKOPT_OK;
}

int onSocketClose(void* data, curl_socket_t socket) {
  std::erase(static_cast<Exchange*>(data)->sockets, socket);
  return close(socket);
}

// libcurl's own connection times are only known once the TLS handshake is over, so whether
// the TCP connection stands is asked of the sockets themselves.
int onProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(data);
  Clock::time_point now = Clock::now();
  if (!exchange.connected) {
    if (std::none_of(exchange.sockets.begin(), exchange.sockets.end(), isConnected)) return 0;
    exchange.connected = true;
    exchange.lastHeard = now;
  }
  curl_off_t handshakeDone = 0;
  if (!exchange.secured &&
      curl_easy_getinfo(exchange.handle, CURLINFO_APPCONNECT_TIME_T, &handshakeDone) ==
          CURLE_OK &&
      handshakeDone > 0) {
    exchange.secured = true;
    exchange.lastHeard = now;
  }
  return now - exchange.lastHeard >= kSilenceLimit ? 1 : 0;
}

size_t onHeader(char*, size_t size, size_t count, void* data) {
  static_cast<Exchange*>(data)->lastHeard = Clock::now();
  return size * count;
}

// Keeps the body of a 200 answer up to the limit; any other answer's body is not needed.
size_t onBody(char* bytes, size_t size, size_t count, void* data) {
  auto& exchange = *static_cast<Exchange*>(data);
  exchange.lastHeard = Clock::now();
  long status = 0;
  curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return 0;
  std::size_t length = size * count;
  if (length > kMaxBodyBytes - exchange.body.size()) {
    exchange.bodyTooLarge = true;
    return 0;
  }
  exchange.body.append(bytes, length);
  return length;
}

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

// Sets up one GET without anything libcurl would otherwise add on its own: no proxy, no
// cookie engine, no redirects, no authentication, no reused connection, no compression.
bool configure(CURL* handle, const std::string& url, const SessionServiceConfig& service,
               curl_slist* headers, Exchange& exchange) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, "");
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!service.caFile.empty()) {
    set(CURLOPT_CAINFO, service.caFile.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  set(CURLOPT_TIMEOUT_MS, kTotalLimitMs);
  set(CURLOPT_SOCKOPTFUNCTION, &onSocketOpen);
  set(CURLOPT_SOCKOPTDATA, &exchange);
  set(CURLOPT_CLOSESOCKETFUNCTION, &onSocketClose);
  set(CURLOPT_CLOSESOCKETDATA, &exchange);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &onProgress);
  set(CURLOPT_XFERINFODATA, &exchange);
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, &exchange);
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, &exchange);
  return ok;
}

}  // namespace

SessionServiceConfig sessionServiceConfigFromEnvironment() {
  SessionServiceConfig service;
  const char* host = std::getenv("KELVORA_SERVICE_HOST");
  service.host = host && *host ? host : KELVORA_DEFAULT_SERVICE_HOST;
  if (const char* caFile = std::getenv("KELVORA_CA_FILE")) service.caFile = caFile;
  return service;
}

SessionResult verifySession(std::string_view token) {
  if (!isWellFormedToken(token)) return SessionResult::rejected;
  return verifySession(token, sessionServiceConfigFromEnvironment());
}

SessionResult verifySession(std::string_view token, const SessionServiceConfig& service) {
  if (!isWellFormedToken(token)) return SessionResult::rejected;
  if (!isUsableHost(service.host) || !curlReady()) return SessionResult::unavailable;

  Exchange exchange;
  HeaderList headers(nullptr, &curl_slist_free_all);
  Handle handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle || !append(headers, kVersionHeader) ||
      !append(headers, kCookiePrefix + std::string(token)))
    return SessionResult::unavailable;
  exchange.handle = handle.get();
  const std::string url = "https://" + service.host + kPath;
  if (!configure(handle.get(), url, service, headers.get(), exchange))
    return SessionResult::unavailable;

  CURLcode outcome = curl_easy_perform(handle.get());
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);

  return judgeAnswer(status, outcome == CURLE_OK && !exchange.bodyTooLarge, exchange.body);
}
