#include "host/backends/terminal/terminal_dither.h"

#include <algorithm>

namespace {

constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

// The 8 x 8 Bayer matrix, built by the usual doubling.
constexpr std::array<std::array<int, 8>, 8> kBayer = [] {
  std::array<std::array<int, 8>, 8> m{};
  m[0][0] = 0;
  for (int size = 1; size < 8; size *= 2) {
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const int v = 4 * m[y][x];
        m[y][x] = v;
        m[y][x + size] = v + 2;
        m[y + size][x] = v + 3;
        m[y + size][x + size] = v + 1;
      }
    }
  }
  return m;
}();

// Of two neighbouring levels low < high around `value`, the high one when the value's
// place between them passes the threshold: over an 8 x 8 tile the mean comes out at
// the value, to within 1/64 of the step.
bool TakeHigher(int value, int low, int high, int threshold) {
  return (value - low) * 64 > threshold * (high - low) + (high - low) / 2;
}

int CubeStepDithered(int value, int threshold) {
  int step = 0;
  while (step < 4 && value >= kCubeLevels[step + 1]) ++step;
  if (value >= kCubeLevels[5]) return 5;
  return TakeHigher(value, kCubeLevels[step], kCubeLevels[step + 1], threshold) ? step + 1 : step;
}

// Every grey of the 256 colours, darkest first, with its number.
struct Grey {
  int level;
  uint8_t number;
};
constexpr std::array<Grey, 30> kGreys = [] {
  std::array<Grey, 30> greys{};
  std::size_t n = 0;
  greys[n++] = {0, 16};
  for (int i = 0; i < 24; ++i) greys[n++] = {8 + 10 * i, static_cast<uint8_t>(232 + i)};
  for (int step = 1; step < 6; ++step) {
    greys[n++] = {kCubeLevels[step], static_cast<uint8_t>(16 + 43 * step)};
  }
  std::sort(greys.begin(), greys.end(), [](Grey a, Grey b) { return a.level < b.level; });
  return greys;
}();

int Red(uint32_t rgb) {
  return static_cast<int>(rgb >> 16 & 0xFF);
}
int Green(uint32_t rgb) {
  return static_cast<int>(rgb >> 8 & 0xFF);
}
int Blue(uint32_t rgb) {
  return static_cast<int>(rgb & 0xFF);
}

}  // namespace

uint32_t Xterm256Colour(uint8_t number) {
  if (number >= 232) {
    const auto level = static_cast<uint32_t>(8 + 10 * (number - 232));
    return level << 16 | level << 8 | level;
  }
  const int cube = number - 16;
  return static_cast<uint32_t>(kCubeLevels[cube / 36]) << 16 |
         static_cast<uint32_t>(kCubeLevels[cube / 6 % 6]) << 8 |
         static_cast<uint32_t>(kCubeLevels[cube % 6]);
}

int BayerThreshold(int x, int y) {
  return kBayer[y & 7][x & 7];
}

uint8_t DitherTo256(uint32_t rgb, int x, int y) {
  const int threshold = BayerThreshold(x, y);
  const int red = Red(rgb), green = Green(rgb), blue = Blue(rgb);
  // Greys have a ramp of their own, four times finer than the cube's.
  if (std::max({red, green, blue}) - std::min({red, green, blue}) < 10) {
    const int grey = (red + green + blue) / 3;
    std::size_t i = 0;
    while (i + 2 < kGreys.size() && grey >= kGreys[i + 1].level) ++i;
    if (grey >= kGreys.back().level) return kGreys.back().number;
    return TakeHigher(grey, kGreys[i].level, kGreys[i + 1].level, threshold) ? kGreys[i + 1].number
                                                                             : kGreys[i].number;
  }
  return static_cast<uint8_t>(16 + 36 * CubeStepDithered(red, threshold) +
                              6 * CubeStepDithered(green, threshold) +
                              CubeStepDithered(blue, threshold));
}

uint8_t DitherTo16(uint32_t rgb, int x, int y) {
  // The 16 colours are no lattice: the pixel becomes a mix of its nearest colour and
  // the one partner that, mixed with it, comes closest, and the threshold picks one of
  // the two in the mix's proportion. A colour of the 16 stays itself everywhere.
  const int red = Red(rgb), green = Green(rgb), blue = Blue(rgb);
  auto distance = [&](double r, double g, double b) {
    return 3 * (r - red) * (r - red) + 4 * (g - green) * (g - green) + 2 * (b - blue) * (b - blue);
  };
  int nearest = 0;
  double nearest_distance = 1e18;
  for (int i = 0; i < 16; ++i) {
    const double d =
        distance(Red(kXterm16Colours[i]), Green(kXterm16Colours[i]), Blue(kXterm16Colours[i]));
    if (d < nearest_distance) {
      nearest_distance = d;
      nearest = i;
    }
  }
  const int ar = Red(kXterm16Colours[nearest]), ag = Green(kXterm16Colours[nearest]),
            ab = Blue(kXterm16Colours[nearest]);
  int partner = nearest;
  double share = 0, best = nearest_distance;
  for (int i = 0; i < 16; ++i) {
    if (i == nearest) continue;
    const int dr = Red(kXterm16Colours[i]) - ar, dg = Green(kXterm16Colours[i]) - ag,
              db = Blue(kXterm16Colours[i]) - ab;
    const double length = 3.0 * dr * dr + 4.0 * dg * dg + 2.0 * db * db;
    const double along =
        (3.0 * dr * (red - ar) + 4.0 * dg * (green - ag) + 2.0 * db * (blue - ab)) / length;
    const double t = std::clamp(along, 0.0, 1.0);
    // A mix of far-apart colours looks grainier than its mean suggests: it pays for that.
    const double d = distance(ar + t * dr, ag + t * dg, ab + t * db) + 0.1 * t * (1 - t) * length;
    if (d < best) {
      best = d;
      partner = i;
      share = t;
    }
  }
  return static_cast<uint8_t>(share * 64 > BayerThreshold(x, y) + 0.5 ? partner : nearest);
}

void DitherCells(std::vector<Cell>& cells, const ScreenLayout& layout, ColourMode mode) {
  if (mode == ColourMode::kTrueColour) return;
  for (int row = 0; row < layout.rows; ++row) {
    for (int column = 0; column < layout.columns; ++column) {
      Cell& cell = cells[static_cast<std::size_t>(row) * layout.columns + column];
      const int x = layout.left + column;
      const int y = 2 * (layout.top + row);
      if (mode == ColourMode::kXterm256) {
        cell = {DitherTo256(cell.top, x, y), DitherTo256(cell.bottom, x, y + 1)};
      } else {
        cell = {DitherTo16(cell.top, x, y), DitherTo16(cell.bottom, x, y + 1)};
      }
    }
  }
}
