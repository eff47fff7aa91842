// A local HTTPS stand-in for the session service: answers as each test scripts it and records
// every connection and request it gets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session_service/test_authority.h"

namespace httplib {
class SSLServer;
}

namespace session_service {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Answer {
  int status = 200;
  std::string body = R"({"id":"u1"})";
  std::string contentType = "application/json";
  HeaderLines headers;  // extra headers, e.g. Location, Set-Cookie, WWW-Authenticate
  std::chrono::milliseconds delay{0};  // waited before answering
  bool chunked = false;  // body sent in small chunks without a Content-Length
};

// What one request looked like on arrival.
struct RecordedRequest {
  std::string method;
  std::string target;   // as written on the request line
  std::string version;  // e.g. "HTTP/1.1"
  HeaderLines headers;  // as received, ordered by name
};

class ScriptedSessionService {
 public:
  // Listens on 127.0.0.1 (a free port) with `identity`; nullptr when it cannot.
  static std::unique_ptr<ScriptedSessionService> start(const ServerIdentity& identity);
  ~ScriptedSessionService();  // stops answering, cuts delays short and joins its threads
  ScriptedSessionService(const ScriptedSessionService&) = delete;
  ScriptedSessionService& operator=(const ScriptedSessionService&) = delete;

  int port() const { return port_; }
  // "localhost:PORT", the name the issued certificates are made for.
  std::string hostAndPort() const;

  // Answers given in order, one per request, before falling back to the default answer.
  void answerNext(Answer answer);
  void setDefaultAnswer(Answer answer);

  std::vector<RecordedRequest> requests() const;
  // Accepted TCP connections, whether or not a TLS handshake or a request followed.
  int connections() const { return connections_.load(); }

 private:
  ScriptedSessionService();
  void record(RecordedRequest request);
  Answer takeAnswer();
  void waitOrStop(std::chrono::milliseconds delay);

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread listener_;
  std::atomic<bool> listenerDone_{false};
  int port_ = 0;
  std::atomic<int> connections_{0};

  mutable std::mutex mutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::deque<Answer> queued_;
  Answer defaultAnswer_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace session_service
