// What the clapper shows on the screen during a clap, so the probe and the recording scan can
// read it back: a white flash block and one row of cells that carry the clap's number and the
// milliseconds since its onset. From any single look at the row, onset = time of the look minus
// the milliseconds shown, so a 30 fps recording still gives the onset to about a millisecond.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace clapper {

struct ClapLayout {
  // The window, at kDefaultX, kDefaultY on the screen unless told otherwise.
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 160;
  static constexpr int kDefaultX = 64;
  static constexpr int kDefaultY = 64;
  // The visible flash: the window's top part turns white.
  static constexpr int kFlashHeight = 96;

  // One row of square cells, white for 1 and black for 0: "on", the milliseconds since the
  // onset (most significant bit first), their parity, the clap's number, its parity.
  static constexpr int kCell = 32;
  static constexpr int kRowX = 16;
  static constexpr int kRowY = 112;
  static constexpr int kMsBits = 9;
  static constexpr int kIndexBits = 12;
  static constexpr int kCells = 1 + kMsBits + 1 + kIndexBits + 1;

  // A clap is shown this long (the millisecond cells count up to 511), so that a capture that
  // renders only a few fresh frames a second on a starved machine still catches most claps.
  static constexpr int kFlashMs = 400;

  static constexpr int cellX(int cell) { return kRowX + cell * kCell; }
  // Centre of a cell, in window coordinates.
  static constexpr int cellCenterX(int cell) { return cellX(cell) + kCell / 2; }
  static constexpr int rowCenterY() { return kRowY + kCell / 2; }
};

// What one look at the row shows.
struct ClapReading {
  bool on = false;
  uint32_t ms = 0;     // since the onset, while on
  uint32_t index = 0;  // the clap's number (modulo 2^kIndexBits), while on
};

// The cells' values (true = white) for a clap showing `ms` and `index`.
std::array<bool, ClapLayout::kCells> clapCells(uint32_t ms, uint32_t index);

// Reads the row through `brightness(cell)` (0..255 at the centre of cell `cell`). none when a
// cell is neither clearly dark nor clearly bright, or a parity does not match (a torn or blurred
// picture); {on = false} when the row is dark.
template <class Brightness>
std::optional<ClapReading> readClap(Brightness brightness) {
  std::array<bool, ClapLayout::kCells> bits{};
  for (int c = 0; c < ClapLayout::kCells; ++c) {
    int level = brightness(c);
    if (level > 64 && level < 192) return std::nullopt;
    bits[c] = level >= 192;
  }
  ClapReading reading;
  if (!bits[0]) {
    for (bool b : bits)
      if (b) return std::nullopt;
    return reading;
  }
  reading.on = true;
  int at = 1;
  auto field = [&](int width, uint32_t& value) {
    bool parity = false;
    for (int i = 0; i < width; ++i, ++at) {
      value = (value << 1) | (bits[at] ? 1u : 0u);
      parity ^= bits[at];
    }
    return parity == bits[at++];
  };
  if (!field(ClapLayout::kMsBits, reading.ms) || !field(ClapLayout::kIndexBits, reading.index))
    return std::nullopt;
  return reading;
}

inline std::array<bool, ClapLayout::kCells> clapCells(uint32_t ms, uint32_t index) {
  std::array<bool, ClapLayout::kCells> bits{};
  bits[0] = true;
  int at = 1;
  auto field = [&](int width, uint32_t value) {
    bool parity = false;
    for (int i = width - 1; i >= 0; --i) {
      bits[at++] = (value >> i) & 1u;
      parity ^= (value >> i) & 1u;
    }
    bits[at++] = parity;
  };
  field(ClapLayout::kMsBits, ms);
  field(ClapLayout::kIndexBits, index);
  return bits;
}

}  // namespace clapper
