// Command line of kelvora-moving-pattern.
#pragma once

#include <optional>
#include <string>

namespace moving_pattern {

// What to show, where and how fast.
struct Options {
  bool fromStdin = false;  // raw BGRA frames of frameWidth x frameHeight from stdin
  int loop = 0;            // with fromStdin: keep the first `loop` frames and show them in turn
  int frameWidth = 0;
  int frameHeight = 0;
  bool geometrySet = false;  // otherwise the window fills the default screen
  int width = 0, height = 0, x = 0, y = 0;
  double fps = 30;
  long frames = 0;      // stop after this many frames; 0 = until killed (or stdin ends)
  bool light = false;   // only the boxes and the counter move (less work for the X server)
};

// The options, or none with `error` set (empty error: --help was asked for).
std::optional<Options> parseOptions(int argc, char** argv, std::string* error);

extern const char* const kUsage;

}  // namespace moving_pattern
