// kelvora-clap-probe: watches what the devices themselves show while kelvora-clapper runs, on
// the same monotonic clock, and prints one line per flash and per beep (see clap_events.h).
//
// The screen: the clapper's row of cells is read back every --interval-ms; each look gives
// onset = time of the look minus the milliseconds shown, and the earliest estimate of a clap is
// kept. The sound: each source is recorded with 5 ms fragments; sample n's time is the lowest
// (arrival time - n / rate) of the last 30 s plus n / rate, so late deliveries under load do
// not move it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beep.h"
#include "clap_events.h"
#include "clap_layout.h"
#include "monotonic.h"

namespace {

using clapper::Beep;
using clapper::ClapLayout;

constexpr const char* kUsage =
    "usage: kelvora-clap-probe [--at X,Y] [--interval-ms N] [--source NAME]...\n"
    "  Prints 'flash <clap> <ns>' and 'beep <source> <ns> <level>' lines (CLOCK_MONOTONIC).\n";

std::mutex outputLock;

void emit(const std::string& line) {
  std::lock_guard<std::mutex> hold(outputLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void fail(const std::string& what) {
  emit("error " + what);
  std::fprintf(stderr, "kelvora-clap-probe: %s\n", what.c_str());
  std::exit(1);
}

void listen(const std::string& source) {
  constexpr int kFragment = Beep::kRate / 200;
  pa_sample_spec format{PA_SAMPLE_S16LE, Beep::kRate, 2};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(5000, &format));
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "kelvora-clap-probe", PA_STREAM_RECORD,
                                    source.c_str(), "clap probe", &format, nullptr, &attr, &error);
  if (!stream) fail("cannot record " + source + ": " + pa_strerror(error));

  clapper::BeepDetector detector;
  std::vector<int16_t> fragment(kFragment * 2);
  // (arrival, arrival - stream time) of recent fragments, the second kept increasing from the
  // front so the front is the lowest.
  std::deque<std::pair<int64_t, int64_t>> lowest;
  int64_t frames = 0;
  for (;;) {
    if (pa_simple_read(stream, fragment.data(), fragment.size() * sizeof(int16_t), &error) < 0)
      fail("recording " + source + " failed: " + pa_strerror(error));
    const int64_t arrival = clapper::monotonicNs();
    frames += kFragment;
    const int64_t offset = arrival - frames * 1000000000LL / Beep::kRate;
    while (!lowest.empty() && lowest.back().second >= offset) lowest.pop_back();
    lowest.emplace_back(arrival, offset);
    // A long window: a probe starved for seconds on a busy machine still has timely fragments
    // from before the stall to go by.
    while (lowest.front().first < arrival - 30000000000LL) lowest.pop_front();

    detector.feed(fragment.data(), kFragment, 2);
    for (const clapper::BeepOnset& onset : detector.take()) {
      const int64_t at =
          lowest.front().second + static_cast<int64_t>(onset.frame * 1e9 / Beep::kRate);
      emit(clapper::probeBeepLine(source, at, onset.level));
    }
  }
}

void watch(int x, int y, int intervalMs) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) fail("cannot open the display");
  const Window root = DefaultRootWindow(display);
  const int rowX = x + ClapLayout::kRowX, rowY = y + ClapLayout::rowCenterY();
  const int width = ClapLayout::kCells * ClapLayout::kCell;

  bool inClap = false;
  uint32_t clap = 0;
  int64_t earliest = 0;
  for (;;) {
    const int64_t before = clapper::monotonicNs();
    XImage* image = XGetImage(display, root, rowX, rowY, width, 1, AllPlanes, ZPixmap);
    const int64_t after = clapper::monotonicNs();
    if (!image) fail("cannot read the screen");
    auto reading = clapper::readClap([&](int cell) {
      unsigned long p = XGetPixel(image, cell * ClapLayout::kCell + ClapLayout::kCell / 2, 0);
      return static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
    });
    XDestroyImage(image);
    if (reading) {
      const bool sameClap = inClap && reading->on && reading->index == clap;
      if (inClap && !sameClap) emit(clapper::probeFlashLine(clap, earliest));
      if (reading->on) {
        const int64_t onset = before + (after - before) / 2 - reading->ms * 1000000LL;
        if (!sameClap) earliest = onset;
        earliest = std::min(earliest, onset);
        clap = reading->index;
      }
      inClap = reading->on;
    }
    clapper::sleepUntilNs(after + intervalMs * 1000000LL);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int x = ClapLayout::kDefaultX, y = ClapLayout::kDefaultY, intervalMs = 2;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    std::string v = argv[i + 1];
    if (a == "--at" && std::sscanf(v.c_str(), "%d,%d", &x, &y) == 2) continue;
    if (a == "--interval-ms" && (intervalMs = std::atoi(v.c_str())) > 0) continue;
    if (a == "--source") {
      sources.push_back(v);
      continue;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (const std::string& source : sources) std::thread(listen, source).detach();
  watch(x, y, intervalMs);
}
