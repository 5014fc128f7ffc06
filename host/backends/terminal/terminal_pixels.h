// Where the 320 x 200 screen goes on a terminal that draws pixels (sixel, the kitty
// graphics protocol), and the screen enlarged to that size.
//
// Use: FitPicture once per terminal size, then per picture ReplicatePixels to enlarge the
// frame's colour indices (nearest neighbour, so every pixel shown is one of the frame's own
// 256 colours). Pure; nothing fails. A terminal of no cells, cells of unknown size, or a
// terminal too small for one pixel get a picture of none; a picture is never larger than
// kLargestPictureWidth x kLargestPictureHeight, whatever the terminal says.
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_PIXELS_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_PIXELS_H

#include <cstdint>
#include <vector>

#include "host/backends/terminal/terminal_screen.h"

// The largest picture drawn, so that a large terminal of large cells cannot ask for
// gigabytes: 4:3 at 3072 rows, more than the 2880 of a 5K screen, the tallest in common use,
// so no screen shows it smaller than it could hold it. The frame enlarged to it takes 12 MB,
// its RGB for the kitty protocol 38 MB (51 MB in base64).
inline constexpr int kLargestPictureWidth = 4096;
inline constexpr int kLargestPictureHeight = 3072;

// The picture in pixels and the cells it covers, counted from 0. Its top left corner is
// the top left corner of cell (column, row).
struct PixelPicture {
  int width = 0;
  int height = 0;
  int column = 0;
  int row = 0;
  int columns = 0;  // cells covered, the last ones perhaps in part
  int rows = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelPicture&) const = default;
};

// The largest picture of exactly 4:3 (width 4k, height 3k) that fits in the text area of
// `columns` x `rows` cells and within `max_width` x `max_height` pixels (0: no limit beyond
// the text area and the largest picture), centred to the nearest whole cell. `spare_rows`
// cells at the bottom stay out of it (a sixel image that reaches the last row scrolls the
// screen in some terminals).
PixelPicture FitPicture(int columns, int rows, CellPixels cell, int max_width = 0,
                        int max_height = 0, int spare_rows = 0);

// Enlarges (or shrinks) the 320 x 200 colour indices `screen` to `width` x `height`,
// taking for each output pixel the screen pixel under its centre.
void ReplicatePixels(const uint8_t* screen, int width, int height, std::vector<uint8_t>& out);

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_PIXELS_H
