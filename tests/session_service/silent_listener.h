// Loopback endpoints that misbehave below HTTP: one that accepts connections and never says a
// word, and a port where nothing listens.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace session_service {

// Accepts TCP connections on 127.0.0.1 and keeps them open without ever sending a byte.
class SilentListener {
 public:
  // nullptr when no socket can be bound.
  static std::unique_ptr<SilentListener> start();
  ~SilentListener();  // closes every connection and joins the accept thread
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  int connections() const { return accepted_.load(); }

 private:
  SilentListener() = default;
  void acceptLoop();

  int listenFd_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> open_;  // touched by the accept thread only until it is joined
  std::thread thread_;
};

// A loopback port on which nothing listens right now (bound once, then released).
int refusedPort();

}  // namespace session_service
