/*
 * Checks how far each stream of an interrupted recording still plays, and fails the test for any
 * that lost more than the allowance.
 */
#include "e2e/crash_window.h"

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

#include "e2e/media_probe.h"

namespace e2e {

void expectKeptUntil(const std::filesystem::path& file, double seconds, const std::string& what) {
  const std::vector<double> ends = streamEnds(file);
  std::cout << what << " at " << seconds << " s: kept";
  for (double end : ends) std::cout << " " << end;
  std::cout << " s (video, mixed, microphone, desktop)\n";
  // Cut at 8 s, each stream must reach at least 5 s.
  ASSERT_EQ(ends.size(), 4u) << what << ": " << file << " does not hold four readable streams";
  for (size_t stream = 0; stream < ends.size(); ++stream)
    EXPECT_GE(ends[stream], seconds - kMayLoseSeconds) << what << ", stream " << stream;
}

}  // namespace e2e
