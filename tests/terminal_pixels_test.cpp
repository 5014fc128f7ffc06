// Where the picture goes in pixels: 4:3, as large as fits, on whole cells; and enlargement
// that brings in no new colour.
#include "host/backends/terminal/terminal_pixels.h"

#include <gtest/gtest.h>

namespace {

TEST(FitPicture, GivenTerminalsAndCells_WhenFitted_ThenTheLargest4To3PictureIsCentredOnCells) {
  struct Row {
    int columns, rows;
    CellPixels cell;
    int max_width, max_height, spare_rows;
    PixelPicture expected;
  };
  const Row rows[] = {
      // xterm 80 x 24 with DejaVu Sans Mono 9: 640 x 360 of text area.
      {80, 24, {8, 15}, 0, 0, 0, {480, 360, 10, 0, 60, 24}},
      // The same keeping the last row free: 640 x 345.
      {80, 24, {8, 15}, 0, 0, 1, {460, 345, 11, 0, 58, 23}},
      // A wide terminal, limited by xterm's largest sixel image.
      {200, 60, {8, 15}, 1000, 1000, 0, {1000, 750, 37, 5, 125, 50}},
      // Tall cells: the width limits.
      {40, 40, {10, 20}, 0, 0, 0, {400, 300, 0, 12, 40, 15}},
      // Whatever the terminal says, never larger than 4096 x 3072: cells of 256 pixels on 4096
      // cells a side, and 65535 cells of 65535 pixels, which overflow 32 bits.
      {4096, 4096, {256, 256}, 0, 0, 0, {4096, 3072, 2040, 2042, 16, 12}},
      {65535, 65535, {65535, 65535}, 0, 0, 0, {4096, 3072, 32767, 32767, 1, 1}},
      // Too small for anything, and unknown cells.
      {1, 1, {2, 2}, 0, 0, 0, {}},
      {80, 24, {0, 0}, 0, 0, 0, {}},
      {80, 1, {8, 15}, 0, 0, 1, {}},
  };
  for (const Row& row : rows) {
    const PixelPicture got =
        FitPicture(row.columns, row.rows, row.cell, row.max_width, row.max_height, row.spare_rows);
    SCOPED_TRACE(std::to_string(row.columns) + " x " + std::to_string(row.rows));
    EXPECT_EQ(got.width, row.expected.width);
    EXPECT_EQ(got.height, row.expected.height);
    EXPECT_EQ(got.column, row.expected.column);
    EXPECT_EQ(got.row, row.expected.row);
    EXPECT_EQ(got.columns, row.expected.columns);
    EXPECT_EQ(got.rows, row.expected.rows);
    EXPECT_EQ(got.width * 3, got.height * 4);
  }
}

TEST(ReplicatePixels, GivenAnySize_WhenEnlarged_ThenEveryPixelIsTheScreenPixelUnderItsCentre) {
  std::vector<uint8_t> screen(320 * 200);
  for (int i = 0; i < 320 * 200; ++i) screen[i] = static_cast<uint8_t>(i % 320 + i / 320);
  for (const auto& [width, height] :
       {std::pair{320, 200}, std::pair{480, 360}, std::pair{1600, 1200}, std::pair{100, 75}}) {
    std::vector<uint8_t> out;
    ReplicatePixels(screen.data(), width, height, out);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double sx = (x + 0.5) * 320.0 / width, sy = (y + 0.5) * 200.0 / height;
        ASSERT_EQ(out[y * width + x], screen[static_cast<int>(sy) * 320 + static_cast<int>(sx)])
            << width << " x " << height << " at " << x << ", " << y;
      }
    }
  }
  // At the screen's own size, it is the screen.
  std::vector<uint8_t> same;
  ReplicatePixels(screen.data(), 320, 200, same);
  EXPECT_TRUE(same == screen);
}

}  // namespace
