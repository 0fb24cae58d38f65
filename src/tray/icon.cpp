// The status-bar icon: a viewfinder of four corner brackets and a dot, 44 × 44, black on clear.
#include <array>
#include <cstdint>
#include <vector>

#include "tray/tray.h"

namespace dornak::tray {
namespace {

using Pixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

constexpr bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

constexpr bool opaque(int x, int y) {
  // The brackets: 3 pixels thick on the square 6..37, each edge in two runs (6..18 and 25..37).
  const bool run_x = in(x, 6, 18) || in(x, 25, 37);
  const bool run_y = in(y, 6, 18) || in(y, 25, 37);
  if ((in(y, 6, 8) || in(y, 35, 37)) && run_x) return true;
  if ((in(x, 6, 8) || in(x, 35, 37)) && run_y) return true;
  // The dot: a disc 10 pixels across around the point between pixels 21 and 22.
  if (y == 17 || y == 26) return in(x, 20, 23);
  if (y == 18 || y == 19 || y == 24 || y == 25) return in(x, 18, 25);
  if (in(y, 20, 23)) return in(x, 17, 26);
  return false;
}

constexpr Pixels make_icon() {
  Pixels p{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      p[static_cast<std::size_t>((y * kIconSize + x) * 4 + 3)] = opaque(x, y) ? 255 : 0;
    }
  }
  return p;
}

constexpr Pixels kIcon = make_icon();

}  // namespace

const std::array<std::uint8_t, kIconSize * kIconSize * 4>& icon_pixels() { return kIcon; }

std::vector<std::uint8_t> panel_icon_pixels() {
  // Every clear pixel that touches the shape (eight neighbours) turns white: a one-pixel light
  // outline that keeps the black shape apart from a dark panel.
  std::vector<std::uint8_t> out(kIcon.begin(), kIcon.end());
  auto alpha = [](int x, int y) {
    if (x < 0 || y < 0 || x >= kIconSize || y >= kIconSize) return 0;
    return static_cast<int>(kIcon[static_cast<std::size_t>((y * kIconSize + x) * 4 + 3)]);
  };
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      if (alpha(x, y) != 0) continue;
      bool touches = false;
      for (int dy = -1; dy <= 1 && !touches; ++dy) {
        for (int dx = -1; dx <= 1 && !touches; ++dx) touches = alpha(x + dx, y + dy) != 0;
      }
      if (!touches) continue;
      const std::size_t i = static_cast<std::size_t>((y * kIconSize + x) * 4);
      out[i] = out[i + 1] = out[i + 2] = 255;
      out[i + 3] = 255;
    }
  }
  return out;
}

}  // namespace dornak::tray
