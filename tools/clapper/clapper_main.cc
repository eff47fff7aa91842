// kelvora-clapper: a white flash on the screen and a beep on sound devices at the same moments,
// every --period-ms, for measuring how well a recording keeps sound and picture together.
//
// Both come from one schedule: clap k is due at origin + k * period on the monotonic clock. The
// window shows the flash from that instant; each sound stream puts the beep's first sample where
// the server says the stream will be playing at that instant. What the devices really show is
// for kelvora-clap-probe to measure.
#include <X11/Xlib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "beep.h"
#include "clap_layout.h"
#include "monotonic.h"

namespace {

using clapper::Beep;
using clapper::ClapLayout;

constexpr const char* kUsage =
    "usage: kelvora-clapper [--at X,Y] [--period-ms N] [--sink NAME]...\n"
    "  Shows a clap window at X,Y (default 64,64) and beeps into each sink (none: silent).\n";

struct Options {
  int x = ClapLayout::kDefaultX, y = ClapLayout::kDefaultY;
  int64_t periodMs = 2000;
  std::vector<std::string> sinks;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--at") {
      if (std::sscanf(v.c_str(), "%d,%d", &o.x, &o.y) != 2) return false;
    } else if (a == "--period-ms") {
      o.periodMs = std::atoll(v.c_str());
      if (o.periodMs < 500) return false;
    } else if (a == "--sink") {
      o.sinks.push_back(v);
    } else {
      return false;
    }
  }
  return true;
}

struct Schedule {
  int64_t origin;
  int64_t period;
  int64_t at(int64_t k) const { return origin + k * period; }
};

// One low-latency stream into `sink`, silence except for a beep starting at each clap.
void beepInto(const std::string& sink, Schedule schedule, std::atomic<bool>& failed) {
  constexpr int kChunk = Beep::kRate / 200;  // 5 ms
  pa_sample_spec format{PA_SAMPLE_S16LE, Beep::kRate, 2};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &format));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(5000, &format));
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "kelvora-clapper", PA_STREAM_PLAYBACK, sink.c_str(),
                                    "clapper beeps", &format, nullptr, &attr, &error);
  if (!stream) {
    std::fprintf(stderr, "kelvora-clapper: cannot play into %s: %s\n", sink.c_str(),
                 pa_strerror(error));
    failed = true;
    return;
  }
  int64_t next = 0;       // the clap whose beep comes next
  int64_t beepFrame = -1;  // position inside the beep being played, -1 between beeps
  std::vector<int16_t> chunk(kChunk * 2);
  for (;;) {
    // The chunk written now starts playing once everything already queued has played.
    pa_usec_t latency = pa_simple_get_latency(stream, &error);
    const int64_t playAt = clapper::monotonicNs() + static_cast<int64_t>(latency) * 1000;
    for (int i = 0; i < kChunk; ++i) {
      const int64_t t = playAt + static_cast<int64_t>(i) * 1000000000LL / Beep::kRate;
      // A clap missed by more than a few milliseconds (a stalled machine) gets no beep.
      while (beepFrame < 0 && t >= schedule.at(next) + 20000000LL) ++next;
      if (beepFrame < 0 && t >= schedule.at(next)) beepFrame = 0;
      int16_t v = 0;
      if (beepFrame >= 0) {
        v = static_cast<int16_t>(Beep::sample(beepFrame) * 32767.0);
        if (++beepFrame >= Beep::kFrames) {
          beepFrame = -1;
          ++next;
        }
      }
      chunk[2 * i] = chunk[2 * i + 1] = v;
    }
    if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) {
      std::fprintf(stderr, "kelvora-clapper: writing to %s failed: %s\n", sink.c_str(),
                   pa_strerror(error));
      failed = true;
      break;
    }
  }
  pa_simple_free(stream);
}

// The window: dark between claps; during one, the white block and the cells of the row, drawn
// off-screen and copied in one request so a capture never sees a half-drawn row.
class ClapWindow {
 public:
  bool open(int x, int y) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    attributes.event_mask = ExposureMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, ClapLayout::kWidth,
                            ClapLayout::kHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(display_, window_, "kelvora-clapper");
    back_ = XCreatePixmap(display_, window_, ClapLayout::kWidth, ClapLayout::kHeight,
                          static_cast<unsigned>(DefaultDepth(display_, screen)));
    gc_ = XCreateGC(display_, back_, 0, nullptr);
    white_ = WhitePixel(display_, screen);
    black_ = BlackPixel(display_, screen);
    XMapRaised(display_, window_);
    showDark();
    return true;
  }

  void showDark() {
    fill(0, 0, ClapLayout::kWidth, ClapLayout::kHeight, false);
    copy(0, 0, ClapLayout::kWidth, ClapLayout::kHeight);
  }

  // The first picture of a clap shows everything; later ones only the row.
  void showClap(uint32_t ms, uint32_t index, bool first) {
    if (first) {
      XRaiseWindow(display_, window_);
      fill(0, 0, ClapLayout::kWidth, ClapLayout::kHeight, false);
      fill(0, 0, ClapLayout::kWidth, ClapLayout::kFlashHeight, true);
    }
    auto cells = clapper::clapCells(ms, index);
    for (int c = 0; c < ClapLayout::kCells; ++c)
      fill(ClapLayout::cellX(c), ClapLayout::kRowY, ClapLayout::kCell, ClapLayout::kCell, cells[c]);
    if (first)
      copy(0, 0, ClapLayout::kWidth, ClapLayout::kHeight);
    else
      copy(ClapLayout::kRowX, ClapLayout::kRowY, ClapLayout::kCells * ClapLayout::kCell,
           ClapLayout::kCell);
  }

  // Repaints after an Expose (the pixmap holds the last picture).
  void handleEvents() {
    bool exposed = false;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      exposed |= event.type == Expose;
    }
    if (exposed) copy(0, 0, ClapLayout::kWidth, ClapLayout::kHeight);
  }

 private:
  void fill(int x, int y, int w, int h, bool white) {
    XSetForeground(display_, gc_, white ? white_ : black_);
    XFillRectangle(display_, back_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  void copy(int x, int y, int w, int h) {
    XCopyArea(display_, back_, window_, gc_, x, y, static_cast<unsigned>(w),
              static_cast<unsigned>(h), x, y);
    // Back from the server only once it has drawn, so the milliseconds shown are current.
    XSync(display_, False);
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Pixmap back_ = 0;
  GC gc_ = nullptr;
  unsigned long white_ = 0, black_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  ClapWindow window;
  if (!window.open(options.x, options.y)) {
    std::fputs("kelvora-clapper: cannot open the display\n", stderr);
    return 1;
  }
  const Schedule schedule{clapper::monotonicNs() + 1000000000LL, options.periodMs * 1000000LL};
  std::atomic<bool> failed{false};
  for (const std::string& sink : options.sinks)
    std::thread(beepInto, sink, schedule, std::ref(failed)).detach();

  constexpr int64_t kRedrawNs = 1000000;
  constexpr int64_t kFlashNs = ClapLayout::kFlashMs * 1000000LL;
  for (int64_t k = 0; !failed; ++k) {
    const int64_t due = schedule.at(k);
    while (clapper::monotonicNs() < due - 50000000LL) {
      window.handleEvents();
      clapper::sleepUntilNs(std::min<int64_t>(due, clapper::monotonicNs() + 50000000LL));
    }
    clapper::sleepUntilNs(due);
    bool first = true;
    for (int64_t now = clapper::monotonicNs(); now < due + kFlashNs; now = clapper::monotonicNs()) {
      window.showClap(static_cast<uint32_t>((now - due) / 1000000),
                      static_cast<uint32_t>(k) & ((1u << ClapLayout::kIndexBits) - 1), first);
      first = false;
      clapper::sleepUntilNs(now + kRedrawNs);
    }
    window.showDark();
  }
  return 1;
}
