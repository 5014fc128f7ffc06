#include "host/backends/window/window_layout.h"

#include <algorithm>

#include "host/backend.h"

namespace {

// The aspect as a ratio of small whole numbers, width to height.
Size AspectRatio(Aspect aspect) {
  return aspect == Aspect::kFourThree ? Size{4, 3} : Size{8, 5};
}

// The largest whole multiple of `unit` not above `available`, at least 1, at most `limit`.
int WholeMultiple(int available, int unit, int limit) {
  int factor = std::max(1, available / unit);
  if (limit > 0) factor = std::max(1, std::min(factor, limit / unit));
  return factor;
}

}  // namespace

Size AspectBase(Aspect aspect) {
  return aspect == Aspect::kFourThree ? Size{kScreenWidth, 240} : Size{kScreenWidth, kScreenHeight};
}

Size InitialWindowSize(Size usable, uint32_t scale, Aspect aspect) {
  const Size base = AspectBase(aspect);
  int factor = static_cast<int>(scale);
  if (factor == 0) {
    factor = std::max(2, std::min(usable.width / base.width, usable.height / base.height));
  }
  return {base.width * factor, base.height * factor};
}

Rect LetterboxRect(Size output, Aspect aspect) {
  if (output.width <= 0 || output.height <= 0) return {};
  const Size ratio = AspectRatio(aspect);
  // 64-bit products: a window is never that large, but nothing is lost by being safe.
  const int64_t wide = int64_t{output.width} * ratio.height;
  const int64_t tall = int64_t{output.height} * ratio.width;
  Rect box;
  if (wide <= tall) {  // the width decides; bars above and below
    box.width = output.width;
    box.height = static_cast<int>((wide + ratio.width / 2) / ratio.width);
  } else {  // the height decides; bars left and right
    box.height = output.height;
    box.width = static_cast<int>((tall + ratio.height / 2) / ratio.height);
  }
  box.x = (output.width - box.width) / 2;
  box.y = (output.height - box.height) / 2;
  return box;
}

Size PrescaledSize(Size target, Size limit) {
  return {kScreenWidth * WholeMultiple(target.width, kScreenWidth, limit.width),
          kScreenHeight * WholeMultiple(target.height, kScreenHeight, limit.height)};
}

void ScaleNearest(const uint32_t* pixels, int width, int height, int scale_x, int scale_y,
                  uint32_t* out) {
  const int out_width = width * scale_x;
  for (int y = 0; y < height; ++y) {
    uint32_t* row = out + static_cast<std::ptrdiff_t>(y) * scale_y * out_width;
    for (int x = 0; x < width; ++x) std::fill_n(row + x * scale_x, scale_x, pixels[y * width + x]);
    for (int copy = 1; copy < scale_y; ++copy) std::copy_n(row, out_width, row + copy * out_width);
  }
}
