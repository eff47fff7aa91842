// The video pipeline's output size rule.
#pragma once

#include <cstdint>
#include <string_view>

struct VideoSize {
  uint32_t width;
  uint32_t height;
  bool operator==(const VideoSize&) const = default;
};

// The encoded size for a canvas of `base`: scaled to fit 2560x1440 keeping the aspect ratio,
// never enlarged, each side even and at least 2. libobs then narrows the width to a multiple
// of 4.
VideoSize outputSizeFor(VideoSize base);

// True for a graphics device that renders on the CPU (Mesa's llvmpipe and softpipe, Direct3D's
// WARP), named as the graphics module reports its renderer (OpenGL's renderer, Direct3D 11's
// adapter).
bool isSoftwareRenderer(std::string_view renderer);
