// The window's picture scaled on the CPU, for drawing straight into a window surface where
// the GPU would be no faster (a software OpenGL): the 320 x 200 screen enlarged by
// nearest-neighbour to a whole multiple, then stretched the rest of the way linearly, as
// the renderer does in two passes, but in one and with the same 8-bit weights, so that
// both show the same picture.
//
// Use: WindowScaler scaler; scaler.Resize(box) when the box changes; then once a picture
// scaler.Scale(pixels, out, pitch_bytes), where `pixels` are the 320 x 200 screen in any
// format of four 8-bit channels (each byte is blended on its own) and `out` is the box's
// top left corner in the surface. Only the box's pixels are written. Nothing here fails; an
// empty box draws nothing.
#ifndef ZIDURIZ_HOST_BACKENDS_WINDOW_SCALER_H
#define ZIDURIZ_HOST_BACKENDS_WINDOW_SCALER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/backends/window/window_layout.h"

// Where one output column (or row) takes its colour: `weight` 256ths of source pixel
// `second` and the rest of `first`. A sharp one (weight 0) is a copy of `first`.
struct ScaleTap {
  uint16_t first = 0;
  uint16_t second = 0;
  uint16_t weight = 0;
};

// The taps of `output` pixels made from `source` ones: nearest-neighbour to `multiple`
// times `source`, then a linear stretch to `output` sampled at each pixel's centre with
// the edges clamped, as a texture unit filters.
std::vector<ScaleTap> ScaleTaps(int source, int multiple, int output);

class WindowScaler {
 public:
  void Resize(Size box);
  void Scale(const uint32_t* pixels, uint8_t* out, std::ptrdiff_t pitch_bytes);

 private:
  // Columns in a row that repeat one source pixel, filled four at a time.
  struct Run {
    uint16_t source;
    uint16_t start;
    uint16_t length;
  };

  Size box_;
  std::vector<ScaleTap> columns_;
  std::vector<ScaleTap> rows_;
  std::vector<Run> runs_;
  std::vector<int> blended_columns_;
  std::vector<uint32_t> wide_rows_;  // each source row stretched to the box's width
};

#endif  // ZIDURIZ_HOST_BACKENDS_WINDOW_SCALER_H
