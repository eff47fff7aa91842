// Where the moving pattern draws its frame counter, so a test can read the number back from a
// screenshot or a decoded recording.
#pragma once

#include <cstdint>
#include <utility>

namespace moving_pattern {

// A row of kBits square cells at the window's bottom-left, most significant bit on the left:
// white means 1, black means 0, on a black panel.
struct CounterLayout {
  static constexpr int kBits = 16;
  static constexpr int kCell = 32;
  static constexpr int kMargin = 16;
  static constexpr int kPanelPadding = 8;

  // Top-left corner of the cell showing bit `bit` (0 = least significant).
  static constexpr std::pair<int, int> cellOrigin(int bit, int windowHeight) {
    return {kMargin + (kBits - 1 - bit) * kCell, windowHeight - kMargin - kCell};
  }
  // The panel behind the cells: x, y, width, height.
  static constexpr int panelX() { return kMargin - kPanelPadding; }
  static constexpr int panelY(int windowHeight) {
    return windowHeight - kMargin - kCell - kPanelPadding;
  }
  static constexpr int panelWidth() { return kBits * kCell + 2 * kPanelPadding; }
  static constexpr int panelHeight() { return kCell + 2 * kPanelPadding; }
};

// Reads the counter through `brightness(x, y)` (0..255, in window coordinates), sampling the
// middle of each cell so scaling and compression blur do not matter.
template <class Brightness>
uint32_t readCounter(Brightness brightness, int windowHeight) {
  uint32_t value = 0;
  for (int bit = 0; bit < CounterLayout::kBits; ++bit) {
    auto [x, y] = CounterLayout::cellOrigin(bit, windowHeight);
    if (brightness(x + CounterLayout::kCell / 2, y + CounterLayout::kCell / 2) >= 128)
      value |= 1u << bit;
  }
  return value;
}

}  // namespace moving_pattern
