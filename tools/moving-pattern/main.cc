// kelvora-moving-pattern: shows moving content on $DISPLAY for screen-capture demos and
// benchmarks, either its own animation or raw frames piped in.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "animation.h"
#include "frame_player.h"
#include "options.h"
#include "window.h"

namespace {

using moving_pattern::Options;

// Has no timer of its own: the pace is set by how fast frames arrive on standard input. A single
// player is reused for the whole run, and the end of the input counts as success.
int playStdin(moving_pattern::PatternWindow& window, const Options& options) {
  std::string error;
  auto player =
      moving_pattern::FramePlayer::create(window, options.frameWidth, options.frameHeight, &error);
  if (!player) {
    std::fprintf(stderr, "kelvora-moving-pattern: %s\n", error.c_str());
    return 1;
  }
  XRectangle ignored;
  for (long shown = 0; options.frames == 0 || shown < options.frames; ++shown) {
    if (!player->readFrame(STDIN_FILENO)) break;
    window.takeExposed(&ignored);  // the next frame paints everything anyway
    player->show();
  }
  return 0;
}

// Carries whole seconds over so that tv_nsec stays below one second, as clock_nanosleep requires:
// 990000000 + 33333333 gives one more second and 23333333 ns. Expects `nanos` not to be negative.
void addNanos(timespec* t, long long nanos) {
  long long total = t->tv_nsec + nanos;
  t->tv_sec += total / 1000000000LL;
  t->tv_nsec = total % 1000000000LL;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Steps from the previous deadline, not from the current time, so the time spent drawing does not
// lower the frame rate. `next` must hold a CLOCK_MONOTONIC time.
void waitForNextFrame(timespec* next, long long period) {
  addNanos(next, period);
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // After a stall (a busy machine) carry on from now instead of racing to catch up.
  timespec late = *next;
  addNanos(&late, period);
  // Being late by up to one period is still caught up; beyond that the schedule restarts here.
  if (before(late, now)) *next = now;
  // The deadline is absolute, so sleeping again after a signal does not lengthen the wait. The
  // error comes back as the return value, not in errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, next, nullptr) == EINTR) {
  }
}

// Reads the first `loop` frames, then shows them in turn at the frame rate: moving content that
// costs almost nothing to make, even at 4K.
int playLoop(moving_pattern::PatternWindow& window, const Options& options) {
  std::vector<std::unique_ptr<moving_pattern::FramePlayer>> frames;
  std::string error;
  for (int i = 0; i < options.loop; ++i) {
    // One player per frame, each with its own image, so reading a frame leaves the earlier ones
    // intact.
    auto player = moving_pattern::FramePlayer::create(window, options.frameWidth,
                                                      options.frameHeight, &error);
    if (!player) {
      std::fprintf(stderr, "kelvora-moving-pattern: %s\n", error.c_str());
      return 1;
    }
    // Input that ends early is fine: the loop then runs over the frames that did arrive.
    if (!player->readFrame(STDIN_FILENO)) break;
    frames.push_back(std::move(player));
  }
  if (frames.empty()) {
    std::fprintf(stderr, "kelvora-moving-pattern: no frame on standard input\n");
    return 1;
  }
  const long long period = static_cast<long long>(1e9 / options.fps);
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  XRectangle ignored;
  for (long shown = 0; options.frames == 0 || shown < options.frames; ++shown) {
    window.takeExposed(&ignored);
    // Wraps at the number of frames really read, which may be below options.loop.
    frames[size_t(shown) % frames.size()]->show();
    waitForNextFrame(&next, period);
  }
  return 0;
}

int animate(moving_pattern::PatternWindow& window, const Options& options) {
  moving_pattern::Animation animation(window, options.fps, options.light);
  const long long period = static_cast<long long>(1e9 / options.fps);
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long frame = 0; options.frames == 0 || frame < options.frames; ++frame) {
    XRectangle exposed;
    // Comes before drawFrame() because it copies the last finished picture, or on the first pass
    // the bare background. In light mode, areas away from the boxes and the counter reach the
    // window only this way.
    if (window.takeExposed(&exposed)) animation.repaint(exposed);
    animation.drawFrame(static_cast<uint32_t>(frame));

    waitForNextFrame(&next, period);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = moving_pattern::parseOptions(argc, argv, &error);
  if (!options) {
    if (error.empty()) {
      std::fputs(moving_pattern::kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "kelvora-moving-pattern: %s\n%s", error.c_str(), moving_pattern::kUsage);
    // Exit status 2 stands for a bad command line, 1 for a failure while opening the window or
    // running.
    return 2;
  }
  auto window = moving_pattern::PatternWindow::open(*options, &error);
  if (!window) {
    std::fprintf(stderr, "kelvora-moving-pattern: %s\n", error.c_str());
    return 1;
  }
  // Tested first because --loop comes with fromStdin set, which would otherwise select
  // playStdin().
  if (options->loop) return playLoop(*window, *options);
  return options->fromStdin ? playStdin(*window, *options) : animate(*window, *options);
}
