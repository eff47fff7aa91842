/*
 * Accepts loopback connections on a background thread and holds them unanswered. start() makes the
 * wake pipe and the listening socket before the thread, which then polls both. The destructor
 * writes one byte to the pipe, joins the thread and only then closes the descriptors.
 * refusedPort() shares the bind step but never listens.
 */
#include "session_service/silent_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace session_service {
namespace {

// A TCP socket bound to 127.0.0.1 on a free port; -1 on failure.
int bindLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, so the kernel picks a free one; getsockname writes that
  // choice back into `address`.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::unique_ptr<SilentListener> SilentListener::start() {
  std::unique_ptr<SilentListener> listener(new SilentListener);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
  listener->wakeRead_ = pipeFds[0];
  listener->wakeWrite_ = pipeFds[1];
  listener->listenFd_ = bindLoopback(&listener->port_);
  // Returning here destroys the listener, whose destructor skips the unstarted thread and closes
  // the descriptors that are not -1.
  if (listener->listenFd_ < 0 || listen(listener->listenFd_, 16) != 0) return nullptr;
  listener->thread_ = std::thread([raw = listener.get()] { raw->acceptLoop(); });
  return listener;
}

void SilentListener::acceptLoop() {
  for (;;) {
    pollfd watched[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents) return;
    if (watched[0].revents & POLLIN) {
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        open_.push_back(fd);
        ++accepted_;
      }
    }
  }
}

SilentListener::~SilentListener() {
  if (thread_.joinable()) {
    char wake = 1;
    (void)!write(wakeWrite_, &wake, 1);
    thread_.join();
  }
  for (int fd : open_) close(fd);
  for (int fd : {listenFd_, wakeRead_, wakeWrite_})
    if (fd >= 0) close(fd);
}

// Returns 0 when no socket can be bound.
int refusedPort() {
  int port = 0;
  int fd = bindLoopback(&port);
  if (fd < 0) return 0;
  close(fd);
  return port;
}

}  // namespace session_service
