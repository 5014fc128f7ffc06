/*
 * Chooses the size and cell position of a 4:3 picture, then fills it by picking a source pixel for
 * each output pixel. The two functions share no state: the width and height found by the first are
 * meant to be handed to the second.
 */
#include "host/backends/terminal/terminal_pixels.h"

#include <algorithm>
#include <cstring>

#include "host/backend.h"

// With 80 x 24 cells of 8 x 16 pixels and one spare row, the area is 640 x 368, the step is
// min(160, 122) = 122 and the picture is 488 x 366. It covers 61 x 23 cells, starting at column 9,
// row 0.
PixelPicture FitPicture(int columns, int rows, CellPixels cell, int max_width, int max_height,
                        int spare_rows) {
  PixelPicture picture;
  const int usable_rows = rows - spare_rows;
  if (columns <= 0 || usable_rows <= 0 || !cell.Known()) return picture;
  // In 64 bits: a terminal may say it has 65535 columns of 65535 pixels.
  int64_t area_width = std::min<int64_t>(int64_t{columns} * cell.width, kLargestPictureWidth);
  int64_t area_height =
      std::min<int64_t>(int64_t{usable_rows} * cell.height, kLargestPictureHeight);
  if (max_width > 0) area_width = std::min<int64_t>(area_width, max_width);
  if (max_height > 0) area_height = std::min<int64_t>(area_height, max_height);
  // The caps above keep the step at 1024 or less, so the narrowing to int loses nothing.
  const auto step = static_cast<int>(std::min(area_width / 4, area_height / 3));
  if (step <= 0) return picture;
  picture.width = 4 * step;
  picture.height = 3 * step;
  picture.columns = (picture.width + cell.width - 1) / cell.width;
  picture.rows = (picture.height + cell.height - 1) / cell.height;
  picture.column = (columns - picture.columns) / 2;
  picture.row = (usable_rows - picture.rows) / 2;
  return picture;
}

void ReplicatePixels(const uint8_t* screen, int width, int height, std::vector<uint8_t>& out) {
  out.resize(static_cast<std::size_t>(std::max(width, 0)) *
             static_cast<std::size_t>(std::max(height, 0)));
  // The resize comes first, so a picture of no size leaves `out` empty, not holding the last
  // frame.
  if (width <= 0 || height <= 0) return;
  std::vector<int> source_x(static_cast<std::size_t>(width));
  // This is (x + 1/2) * 320 / width in whole numbers. At width 640, x = 0 and 1 give 0 and x = 2
  // gives 1; the last x always stays below 320.
  for (int x = 0; x < width; ++x) source_x[x] = (2 * x + 1) * kScreenWidth / (2 * width);
  uint8_t* target = out.data();
  // No source row is -1, so the first row is never copied from before the buffer.
  int previous_source_y = -1;
  for (int y = 0; y < height; ++y, target += width) {
    const int source_y = (2 * y + 1) * kScreenHeight / (2 * height);
    if (source_y == previous_source_y) {  // a row repeated: enlarging repeats whole rows
      std::memcpy(target, target - width, static_cast<std::size_t>(width));
      continue;
    }
    previous_source_y = source_y;
    const uint8_t* source_row = screen + source_y * kScreenWidth;
    for (int x = 0; x < width; ++x) target[x] = source_row[source_x[x]];
  }
}
