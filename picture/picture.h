// The demonstration's picture as this program holds it: 320 x 200 colour indices and a
// palette of 256 six-bit red, green, blue levels, the contents of BASENAME.dat and .pal.
//
// Also the one conversion from eight-bit colour to the adapter's six-bit levels (the
// other way is EightBitLevel in host/colours.h) and which picture pixels reach the
// texture. Nothing here can fail.
#ifndef ZIDURIZ_PICTURE_PICTURE_H
#define ZIDURIZ_PICTURE_PICTURE_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/colours.h"
#include "host/vga.h"

// BASENAME.dat holds kScreenPixels bytes, one a pixel, and BASENAME.pal these.
inline constexpr int kPaletteBytes = 768;

using Levels = std::array<uint8_t, 3>;  // red, green, blue

struct Picture {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kScreenPixels);  // row-major indices
  std::array<Levels, 256> palette{};                                  // six-bit levels
};

// The six-bit level whose screen colour (EightBitLevel) is nearest to `value`.
constexpr uint8_t SixBitLevel(uint8_t value) {
  const int guess = (value * 63 + 127) / 255;
  int best = guess;
  for (int level = guess - 1; level <= guess + 1; ++level) {
    if (level < 0 || level > 63) continue;
    const int error = EightBitLevel(static_cast<uint8_t>(level)) - value;
    const int best_error = EightBitLevel(static_cast<uint8_t>(best)) - value;
    if (error * error < best_error * best_error) best = level;
  }
  return static_cast<uint8_t>(best);
}

// Whether picture pixel (x, y) is copied into the texture: each texture row takes 256
// bytes from column 74 of rows 0 to 198, running 10 bytes on into the next row.
constexpr bool ReachesTexture(int x, int y) {
  return (x >= 74 && y <= 198) || (x < 10 && y >= 1);
}

#endif  // ZIDURIZ_PICTURE_PICTURE_H
