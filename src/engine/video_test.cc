#include "engine/video.h"

#include <gtest/gtest.h>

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
