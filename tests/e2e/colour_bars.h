// What a test display shows and what a recording of it holds: colour bars and flat screens, for
// comparing the conversion of frames to NV12 on the GPU and on the CPU, the pointer and scaling.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace e2e {

struct FrameSize {
  int width = 1920;
  int height = 1080;
};

// One colour in R'G'B', 0..255.
struct Rgb {
  int r, g, b;
};

// One colour in Y'CbCr, in 8-bit steps.
struct Yuv {
  double y, u, v;
};

// One decoded frame of a recording in 8-bit 4:2:0.
struct RecordedFrame {
  FrameSize size;
  std::string planes;  // Y, then Cb, then Cr

  double luma(int x, int y) const;
  // Mean Y'CbCr of the `side` x `side` block whose top-left corner is x, y.
  Yuv mean(int x, int y, int side) const;
};

// Shows one still frame of `size` at the top-left of the display that `env` names (its DISPLAY),
// painted pixel by pixel by `paint`, until the result goes.
std::unique_ptr<testing_support::Subprocess> showStill(const std::vector<std::string>& env,
                                                       FrameSize size,
                                                       Rgb (*paint)(int x, int y, FrameSize));

// 75 % colour bars (white, yellow, cyan, green, magenta, red, blue, black) over a whole screen
// of `size`.
std::unique_ptr<testing_support::Subprocess> showColourBars(const std::vector<std::string>& env,
                                                            FrameSize size = {});

// The frame at `seconds` of `file`, which must be `size`; none, with a test failure, otherwise.
std::optional<RecordedFrame> recordedFrame(const std::filesystem::path& file, FrameSize size,
                                           double seconds = 1.5);

// The colour of each bar in the frame at `seconds` of `file` (recorded at `size`), averaged over
// a block in the upper half of the bar (away from the pointer); empty, with a test failure, if
// it cannot be read.
std::vector<Yuv> recordedBarColours(const std::filesystem::path& file, FrameSize size = {},
                                    double seconds = 1.5);

// Mid grey, a `paint` for showStill(): the black and the white of the pointer both stand out on it.
Rgb flatGrey(int x, int y, FrameSize size);

// Where in a block of `frame` the luma strays far from flatGrey(): the pointer.
struct Stray {
  int count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Stray strayFromGrey(const RecordedFrame& frame, int x0, int y0, int width, int height);

// Where a test puts the pointer; at a corner, part of it lies beyond the screen and is cut off.
struct PointerPlace {
  const char* name;
  int x, y;
  int atLeast;  // pixels of it that stand out from the grey
};
void PrintTo(const PointerPlace& p, std::ostream* os);

// The pointer at `place` of a flat grey screen of `screen`, as recorded in `frame`: enough
// pixels stray from the grey within 32 pixels of it, the first of them within 16, and none
// elsewhere. Prints where they are, as what `path` drew.
void expectPointerAt(const RecordedFrame& frame, FrameSize screen, const PointerPlace& place,
                     const std::string& path);

// The mean luma difference of two recordings within 32 pixels of the pointer at `place`: a
// step or two of the encoder where both show the same pointer.
double pointerDifference(const RecordedFrame& a, const RecordedFrame& b, FrameSize screen,
                         const PointerPlace& place);

// What Rec. 709 in partial range makes of a colour.
Yuv rec709Partial(const Rgb& c);

// Each path's bars are Rec. 709 partial range within 3 steps of the formula, and the paths
// within 2 steps of each other. `paths` maps a path's name ("CPU", "GPU") to its bars.
void expectRec709Bars(const std::map<std::string, std::vector<Yuv>>& paths);

}  // namespace e2e
