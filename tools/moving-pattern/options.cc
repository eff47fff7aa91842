/*
 * Turns the command line into an Options value in one pass, stopping at the first argument it
 * cannot accept. Options that take a value check it, store it and step over it; a later use of the
 * same option overwrites the earlier one. Rules that involve two options are checked after the
 * pass.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace moving_pattern {

const char* const kUsage =
    "usage: kelvora-moving-pattern [--stdin WxH [--loop N]] [--geometry WxH+X+Y] [--fps N]\n"
    "                              [--frames N] [--light]\n"
    "Shows moving content on $DISPLAY so a screen capture has something to record.\n"
    "  --stdin WxH          show raw BGRA frames of WxH read from standard input, e.g.\n"
    "                       ffmpeg -re -f lavfi -i testsrc2=size=1920x1080:rate=30 \\\n"
    "                         -f rawvideo -pix_fmt bgra - | kelvora-moving-pattern --stdin 1920x1080\n"
    "  --loop N             with --stdin: read N frames first, then show them in turn at\n"
    "                       --fps for as long as it runs (the frames sit in shared memory\n"
    "                       with the X server, so showing one costs the server one copy and\n"
    "                       this program next to nothing)\n"
    "  --geometry WxH+X+Y   window size and position (default: the whole default screen)\n"
    "  --fps N              rate of the built-in animation and of --loop (default 30)\n"
    "  --frames N           exit after N frames (default: run until killed or stdin ends)\n"
    "  --light              built-in animation without the scrolling background\n"
    "The built-in animation shows a 16-bit frame counter at the bottom left: one 32x32 cell\n"
    "per bit, most significant first, white for 1.\n";

namespace {

// `tail` catches trailing text: "640x480" converts two items and passes, "640x480p" converts three
// and fails.
bool parseSize(const char* text, int* w, int* h) {
  char tail = 0;
  return std::sscanf(text, "%dx%d%c", w, h, &tail) == 2 && *w > 0 && *h > 0;
}

// Takes a size alone or a size with both offsets: "1280x720" converts 2 items, "1280x720+10+20"
// converts 4, and "1280x720+10" gives 3 and is refused. An offset may be negative, as in "+-5".
bool parseGeometry(const char* text, Options* o) {
  char tail = 0;
  int n = std::sscanf(text, "%dx%d+%d+%d%c", &o->width, &o->height, &o->x, &o->y, &tail);
  // Also clears offsets left by an earlier --geometry.
  if (n == 2) o->x = o->y = 0;
  return (n == 2 || n == 4) && o->width > 0 && o->height > 0;
}

}  // namespace

std::optional<Options> parseOptions(int argc, char** argv, std::string* error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Null for the last argument, so each option that needs a value tests it before parsing.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto needs = [&](const char* what) {
      *error = std::string(arg) + " needs " + what;
      return std::nullopt;
    };
    if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
      // An empty error is how the caller tells a request for help from a mistake.
      error->clear();
      return std::nullopt;
    } else if (!std::strcmp(arg, "--stdin")) {
      if (!value || !parseSize(value, &o.frameWidth, &o.frameHeight)) return needs("WxH");
      o.fromStdin = true;
      ++i;
    } else if (!std::strcmp(arg, "--loop")) {
      // atoi gives 0 for text without a leading number, so the lower bound refuses that too.
      if (!value || (o.loop = std::atoi(value)) <= 0 || o.loop > 1000) return needs("1..1000");
      ++i;
    } else if (!std::strcmp(arg, "--geometry")) {
      if (!value || !parseGeometry(value, &o)) return needs("WxH+X+Y");
      o.geometrySet = true;
      ++i;
    } else if (!std::strcmp(arg, "--fps")) {
      if (!value || (o.fps = std::atof(value)) <= 0 || o.fps > 240) return needs("1..240");
      ++i;
    } else if (!std::strcmp(arg, "--frames")) {
      // 0 is accepted and means no limit.
      if (!value || (o.frames = std::atol(value)) < 0) return needs("a count");
      ++i;
    } else if (!std::strcmp(arg, "--light")) {
      o.light = true;
    } else {
      *error = std::string("unknown argument ") + arg;
      return std::nullopt;
    }
  }
  // Checked after the pass so that --loop may come before --stdin.
  if (o.loop && !o.fromStdin) {
    *error = "--loop needs --stdin";
    return std::nullopt;
  }
  return o;
}

}  // namespace moving_pattern
