#include "world/tone.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "world/dies_with_parent.h"

namespace testing_world {

namespace {

std::atomic<int> nextToneId{1};

}  // namespace

std::unique_ptr<Tone> Tone::start(const std::vector<std::string>& env, const std::string& sink,
                                  double frequencyHz, double amplitude, std::string* error) {
  std::unique_ptr<Tone> t(new Tone());
  t->sink_ = sink;
  t->streamName_ = "kelvora-tone-" + std::to_string(getpid()) + "-" + std::to_string(nextToneId++);

  testing_support::Subprocess::Options spawn;
  // A short buffer so the tone starts and stops close to when the test says so.
  std::vector<std::string> args = {"pacat", "--playback", "--device=" + sink};
  for (std::string& a : streamFormatArgs()) args.push_back(std::move(a));
  args.insert(args.end(), {"--latency-msec=40", "--client-name=kelvora-test-tone",
                           "--stream-name=" + t->streamName_});
  spawn.argv = diesWithParent(args);
  spawn.env = env;
  spawn.pipeStdin = true;
  spawn.quiet = true;
  t->pacat_ = testing_support::Subprocess::start(spawn, error);
  if (!t->pacat_) return nullptr;

  int fd = t->pacat_->stdinFd();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  amplitude = std::clamp(amplitude, 0.0, 1.0);
  t->writer_ = std::thread([raw = t.get(), frequencyHz, amplitude] { raw->feed(frequencyHz, amplitude); });
  return t;
}

Tone::~Tone() { stop(); }

void Tone::stop() {
  stopping_ = true;
  if (writer_.joinable()) writer_.join();
  if (pacat_) pacat_->stop();
}

void Tone::feed(double frequencyHz, double amplitude) {
  // A write to a pipe whose reader died raises SIGPIPE in the writing thread; blocked here it
  // becomes a plain EPIPE and the test process survives pacat's death.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  const int fd = pacat_->stdinFd();
  constexpr int kFramesPerChunk = kRate / 100;
  const double step = 2.0 * std::numbers::pi * frequencyHz / kRate;
  const double scale = amplitude * 32767.0;
  double phase = 0;
  std::vector<int16_t> chunk(kFramesPerChunk * kChannels);
  size_t offset = chunk.size() * sizeof(int16_t);  // bytes of `chunk` already written

  while (!stopping_) {
    if (offset == chunk.size() * sizeof(int16_t)) {
      for (int i = 0; i < kFramesPerChunk; ++i) {
        auto v = static_cast<int16_t>(std::lround(scale * std::sin(phase)));
        for (int c = 0; c < kChannels; ++c) chunk[i * kChannels + c] = v;
        phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
      }
      offset = 0;
    }
    // pacat only reads as fast as the server plays, so waiting for room paces the generator.
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return;
    const char* bytes = reinterpret_cast<const char*>(chunk.data());
    ssize_t n = ::write(fd, bytes + offset, chunk.size() * sizeof(int16_t) - offset);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;
    }
    offset += static_cast<size_t>(n);
  }
}

}  // namespace testing_world
