#include "platform/https_get.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How the four phase limits map onto libcurl, which has no per-phase resolve or send limit:
//  - resolve + TCP connect + TLS handshake share one connect limit of resolve + connect;
//  - once the TCP connection stands, the receive limit without a sign of life from the peer
//    (the connection itself, the end of the handshake, a header line, body bytes) ends the
//    exchange. It also covers a handshake that the peer never answers. libcurl's low-speed
//    limit is not used: it only runs after the handshake, so a peer that accepts and stays
//    silent would last the whole connect limit. The progress callback that enforces this runs
//    about once a second while nothing happens: the check gives up up to 1 s past the limit;
//  - the whole exchange is bounded by the sum of the four.

bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// One exchange's state, shared with libcurl's callbacks. Outlives the easy handle, whose
// clean-up may still close a socket through onSocketClose.
struct Exchange {
  CURL* handle = nullptr;
  std::size_t maxBody = 0;
  Clock::duration silenceLimit{};
  std::string body;
  bool bodyTooLarge = false;
  std::vector<curl_socket_t> sockets;  // open connection attempts
  bool connected = false;              // a TCP connection stands
  bool secured = false;                // the TLS handshake is over
  bool silent = false;                 // given up for the peer's silence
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
  exchange.silent = now - exchange.lastHeard >= exchange.silenceLimit;
  return exchange.silent ? 1 : 0;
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
  if (length > exchange.maxBody - exchange.body.size()) {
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
bool configure(CURL* handle, const std::string& url, const HttpsRequest& request,
               curl_slist* headers, Exchange& exchange) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_USERAGENT, request.userAgent.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, "");
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) {
    set(CURLOPT_CAINFO, request.caFile.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.resolveMs + request.connectMs));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.resolveMs + request.connectMs +
                                            request.sendMs + request.receiveMs));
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

// libcurl's fixed text for the code, never its error buffer, which may quote the peer.
std::string describe(CURLcode outcome, const Exchange& exchange, std::size_t maxBody) {
  if (exchange.bodyTooLarge) return "the answer's body is over " + std::to_string(maxBody) + " bytes";
  if (exchange.silent)
    return "the server sent nothing for " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              exchange.silenceLimit)
                              .count()) +
           " ms";
  return std::string(curl_easy_strerror(outcome)) + " (curl error " +
         std::to_string(static_cast<int>(outcome)) + ")";
}

}  // namespace

HttpsAnswer httpsGet(const HttpsRequest& request, std::size_t maxBody) {
  HttpsAnswer answer;
  if (!curlReady()) {
    answer.failure = "libcurl did not initialise";
    return answer;
  }

  Exchange exchange;
  exchange.maxBody = maxBody;
  exchange.silenceLimit = std::chrono::milliseconds(request.receiveMs);
  HeaderList headers(nullptr, &curl_slist_free_all);
  Handle handle(curl_easy_init(), &curl_easy_cleanup);
  bool ready = handle != nullptr;
  for (const std::string& line : request.headers) ready = ready && append(headers, line);
  exchange.handle = handle.get();
  const std::string url = "https://" + request.authority + request.path;
  if (!ready || !configure(handle.get(), url, request, headers.get(), exchange)) {
    answer.failure = "the request could not be set up";
    return answer;
  }

  CURLcode outcome = curl_easy_perform(handle.get());
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  answer.complete = outcome == CURLE_OK && !exchange.bodyTooLarge;
  // Any other status ends the transfer on purpose, at its first body bytes.
  if (!answer.complete && (answer.status == 0 || answer.status == 200))
    answer.failure = describe(outcome, exchange, maxBody);
  answer.body = std::move(exchange.body);
  return answer;
}

}  // namespace platform
