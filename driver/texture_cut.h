// Where the demonstration cuts its texture out of the picture: for the demonstration, which
// cuts it, and for ziduriz-picture, which fits an image to the part that will be seen.
// Header only, so that both use it without linking the machine. Nothing here fails.
//
// Texture row r, for r = 1 to 200, is the 256 bytes of the picture from byte
// (r - 1) x 320 + 74 on: pixels 74 to 319 of picture row r - 1, then pixels 0 to 9 of picture
// row r. Row 200 reaches past the picture and is cleared afterwards with rows 201 to 255 and
// row 0, so texture rows 1 to 199 are the ones that show the picture.
#ifndef ZIDURIZ_DRIVER_TEXTURE_CUT_H
#define ZIDURIZ_DRIVER_TEXTURE_CUT_H

#include <cstddef>

#include "host/vga.h"

inline constexpr int kTextureSide = 256;         // texels a row, and rows
inline constexpr int kTextureCutColumn = 74;     // the picture column each texture row starts at
inline constexpr int kTextureCutRows = 200;      // texture rows 1 to 200 are cut from the picture
inline constexpr int kTexturePictureRows = 199;  // rows 1 to 199 keep what they were cut from

// The picture byte that texture row `row` (1 to kTextureCutRows), column `column` is cut from.
constexpr std::size_t PictureByteOfTexel(int row, int column) {
  return static_cast<std::size_t>(row - 1) * kScreenWidth + kTextureCutColumn +
         static_cast<std::size_t>(column);
}

#endif  // ZIDURIZ_DRIVER_TEXTURE_CUT_H
