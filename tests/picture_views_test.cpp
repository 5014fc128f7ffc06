/*
 * Checks how a paletted picture becomes screen colours, an aspect-stretched index image and a
 * preview that dims whatever misses the texture. Each test builds a Picture whose pixels or
 * palette make the expected output computable, then compares the result pixel by pixel through a
 * shared row-major index.
 */
#include "picture/views.h"

#include <gtest/gtest.h>

namespace {

std::size_t At(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

}  // namespace

TEST(ScreenPalette, GivenLevels_WhenShown_ThenEachIsRoundedToEightBitsFromItsLowSixBits) {
  Picture picture;
  picture.palette[0] = {0, 31, 63};
  picture.palette[1] = {64, 95, 127};  // the adapter keeps the low six bits
  // Level 31 becomes 31 * 255 / 63 = 125 (0x7D). The second entry masks to the same levels, since
  // 95 & 63 is 31.
  const auto colours = ScreenPalette(picture);
  EXPECT_EQ(colours[0], 0x007DFFu);
  EXPECT_EQ(colours[1], 0x007DFFu);
}

TEST(
    AspectIndices,
    GivenAPictureOfRowAndColumnNumbers_WhenStretchedTo4To3_ThenRowsRepeatTwoOrThreeTimesAndColumnsTwice) {
  Picture rows;
  Picture columns;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      rows.pixels[At(x, y, kScreenWidth)] = static_cast<uint8_t>(y);
      // Halving keeps column numbers within a byte for widths up to 512.
      columns.pixels[At(x, y, kScreenWidth)] = static_cast<uint8_t>(x / 2);
    }
  }
  const std::vector<uint8_t> stretched_rows = AspectIndices(rows);
  const std::vector<uint8_t> stretched_columns = AspectIndices(columns);
  ASSERT_EQ(stretched_rows.size(), std::size_t{kAspectWidth} * kAspectHeight);
  std::vector<int> repeats(kScreenHeight, 0);
  for (int y = 0; y < kAspectHeight; ++y) {
    const uint8_t row = stretched_rows[At(0, y, kAspectWidth)];
    if (y > 0) {
      ASSERT_GE(row, stretched_rows[At(0, y - 1, kAspectWidth)]);
    }
    ++repeats[row];
    for (int x = 0; x < kAspectWidth; ++x) {
      ASSERT_EQ(stretched_rows[At(x, y, kAspectWidth)], row);
      // Stretched column x shows source column x / 2, which stores half its own number, hence x /
      // 4.
      ASSERT_EQ(stretched_columns[At(x, y, kAspectWidth)], x / 4);
    }
  }
  for (int y = 0; y < kScreenHeight; ++y)
    EXPECT_TRUE(repeats[y] == 2 || repeats[y] == 3) << "row " << y;
}

TEST(PreviewPixels, GivenAWhitePicture_WhenPreviewed_ThenOnlyWhatReachesTheTextureIsFullyBright) {
  Picture picture;
  picture.palette[1] = {63, 63, 63};
  std::fill(picture.pixels.begin(), picture.pixels.end(), 1);
  const std::vector<uint32_t> preview = PreviewPixels(picture);
  ASSERT_EQ(preview.size(), std::size_t{kAspectWidth} * kAspectHeight);
  std::size_t edge = 0;
  for (int y = 0; y < kAspectHeight; ++y) {
    for (int x = 0; x < kAspectWidth; ++x) {
      const uint32_t colour = preview[At(x, y, kAspectWidth)];
      // Maps back to source coordinates; multiplying before dividing keeps the integer row from
      // collapsing to zero.
      const bool inside = ReachesTexture(x / 2, y * kScreenHeight / kAspectHeight);
      if (!inside) {
        ASSERT_EQ(colour, 0x3F3F3Fu) << x << ", " << y;
      } else if (colour != 0xFFFFFFu) {
        ASSERT_EQ(colour, 0x000000u) << x << ", " << y;  // the dashes of the edge line
        ++edge;
      }
    }
  }
  // The loop would also pass with no dashes at all, so their presence needs its own check.
  EXPECT_GT(edge, 100u);
}
