// Still colour bars on a test display, and the colours a recording of them holds: for comparing
// the conversion of frames to NV12 on the GPU and on the CPU.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace e2e {

// One colour in Y'CbCr, in 8-bit steps.
struct Yuv {
  double y, u, v;
};

// Shows 75 % colour bars (white, yellow, cyan, green, magenta, red, blue, black) over the whole
// 1920x1080 screen of the display that `env` names (its DISPLAY), until the result goes.
std::unique_ptr<testing_support::Subprocess> showColourBars(const std::vector<std::string>& env);

// The colour of each bar in the frame at `seconds` of `file`, averaged over a 16x16 block in the
// upper half of the bar (away from the pointer); empty, with a test failure, if it cannot be read.
std::vector<Yuv> recordedBarColours(const std::filesystem::path& file, double seconds = 1.5);

// Each path's bars are Rec. 709 partial range within 3 steps of the formula, and the paths
// within 2 steps of each other. `paths` maps a path's name ("CPU", "GPU") to its bars.
void expectRec709Bars(const std::map<std::string, std::vector<Yuv>>& paths);

}  // namespace e2e
