/*
 * Checks two rules of the video setup against tables of cases: the encoded size for a canvas, and
 * whether a renderer's name means that it draws on the CPU. Neither check needs a graphics device.
 */
#include "engine/video.h"

#include <gtest/gtest.h>

// At 3440x1440 the width sets the scale, 2560/3440 or about 0.744; the height comes to 1071.6, is
// cut to 1071 and made even, 1070. For 1x1, clearing the low bit gives 0, which the minimum raises
// to 2.
TEST(VideoTest, OutputFitsInto2560x1440KeepingTheAspectAndEvenSides) {
  struct Case {
    VideoSize base, output;
  } cases[] = {
      {{1920, 1080}, {1920, 1080}}, {{2560, 1440}, {2560, 1440}}, {{3840, 2160}, {2560, 1440}},
      {{2560, 1600}, {2304, 1440}}, {{3440, 1440}, {2560, 1070}}, {{5120, 1440}, {2560, 720}},
      {{1365, 767}, {1364, 766}},   {{1, 1}, {2, 2}},             {{1280, 720}, {1280, 720}},
      {{7680, 4320}, {2560, 1440}}, {{3, 3}, {2, 2}},
  };
  for (const Case& c : cases) {
    VideoSize out = outputSizeFor(c.base);
    EXPECT_EQ(out, c.output) << c.base.width << "x" << c.base.height << " gave " << out.width
                             << "x" << out.height;
  }
}

// The radeonsi name mentions LLVM and is still a GPU, so that word alone must not count. An empty
// name counts as a GPU.
TEST(VideoTest, SoftwareRenderersAreToldFromGpus) {
  struct Case {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Microsoft Basic Render Driver", true},
      {"Microsoft Basic Display Adapter", true},
      // Mesa's layers over another renderer name it: WSLg on WARP, zink on lavapipe.
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
      {"D3D12 (NVIDIA GeForce RTX 3060)", false},
      {"NVIDIA GeForce RTX 4070/PCIe/SSE2", false},
      {"AMD Radeon Graphics (radeonsi, renoir, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSoftwareRenderer(c.renderer), c.software) << c.renderer;
}
