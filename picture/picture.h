// The demonstration's picture as this program holds it: 320 x 200 colour indices and a
// palette of 256 six-bit red, green, blue levels, the contents of BASENAME.dat and .pal.
//
// Also the one conversion from eight-bit colour to the adapter's six-bit levels (the
// other way is EightBitLevel in host/colours.h), and where the texture is cut from: which
// picture pixels reach it and which byte each texel comes from. Nothing here can fail.
#ifndef ZIDURIZ_PICTURE_PICTURE_H
#define ZIDURIZ_PICTURE_PICTURE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/texture_cut.h"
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

// The part of the picture the demonstration shows (driver/texture_cut.h): 199 rows of 256
// texels, each row cut from column 74 of a picture row and running 10 bytes on into the
// next one. The rotozoom draws texels square on a 4:3 screen.
inline constexpr int kTextureWidth = kTextureSide;
inline constexpr int kTextureHeight = kTexturePictureRows;

// The byte of the picture file (and pixel of the picture, row-major) that texel (x, y)
// of the shown texture is cut from: y counts from the texture's first row that shows it.
constexpr std::size_t TexelByte(int x, int y) {
  return PictureByteOfTexel(y + 1, x);
}

// Whether picture pixel (x, y) is copied into the texture.
constexpr bool ReachesTexture(int x, int y) {
  return (x >= kTextureCutColumn && y < kTextureHeight) ||
         (x < kTextureCutColumn + kTextureWidth - kScreenWidth && y >= 1);
}

// What an image is fitted to: the texture (what is seen) or the whole screen.
enum class Area { kTexture, kScreen };

// An area's size, and the byte of the picture its pixel (x, y) is shown from.
constexpr int AreaWidth(Area area) {
  return area == Area::kTexture ? kTextureWidth : kScreenWidth;
}
constexpr int AreaHeight(Area area) {
  return area == Area::kTexture ? kTextureHeight : kScreenHeight;
}
constexpr std::size_t AreaByte(Area area, int x, int y) {
  return area == Area::kTexture
             ? TexelByte(x, y)
             : static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x);
}

#endif  // ZIDURIZ_PICTURE_PICTURE_H
