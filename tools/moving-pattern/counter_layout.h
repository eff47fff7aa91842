// Where the moving pattern draws its frame counter, so a test can read the number back from a
// screenshot or a decoded recording.
#pragma once

#include <cstdint>
#include <optional>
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
// middle of each cell so scaling and compression blur do not matter. none when the black panel
// or clearly black-or-white cells are missing (the pattern is not on screen there).
template <class Brightness>
std::optional<uint32_t> readCounter(Brightness brightness, int windowHeight) {
  const int padding = CounterLayout::kPanelPadding / 2;
  const int top = CounterLayout::panelY(windowHeight) + padding;
  const int bottom = CounterLayout::panelY(windowHeight) + CounterLayout::panelHeight() - 1 - padding;
  for (int bit = 0; bit < CounterLayout::kBits; ++bit) {
    const int x = CounterLayout::cellOrigin(bit, windowHeight).first + CounterLayout::kCell / 2;
    if (brightness(x, top) > 64 || brightness(x, bottom) > 64) return std::nullopt;
  }
  uint32_t value = 0;
  for (int bit = 0; bit < CounterLayout::kBits; ++bit) {
    auto [x, y] = CounterLayout::cellOrigin(bit, windowHeight);
    int level = brightness(x + CounterLayout::kCell / 2, y + CounterLayout::kCell / 2);
    if (level > 64 && level < 192) return std::nullopt;
    if (level >= 192) value |= 1u << bit;
  }
  return value;
}

}  // namespace moving_pattern
