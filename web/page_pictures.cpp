// The page's calls for making a picture of a dropped image, in the same WebAssembly as the
// program, made as `ziduriz-picture import` makes one with its default settings: fitted to
// the texture (cover), colours chosen (by the page's own quantiser, picture/colour_reduce.h)
// and ordered for the cycling; or a palette image of 320 x 200 or 256 x 199 taken exactly.
//
// web/picture_reader.js calls them on an instance started without its run, with buffers it
// allocated in the instance's memory. Each writes the picture, BASENAME.dat's 64,000 bytes
// and BASENAME.pal's 768, to `out` (64,768 bytes) and returns 0; the exact one returns 1
// instead, with the reason in `reason` (NUL-terminated, cut to `reason_size`), when the image
// cannot be taken exactly. The page has checked the sizes; memory running out aborts the
// instance, which the page reports.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "picture/colour_reduce.h"
#include "picture/exact_import.h"
#include "picture/picture.h"
#include "picture/quantise.h"
#include "picture/screen_fit.h"

namespace {

void WritePicture(const Picture& picture, uint8_t* out) {
  std::copy(picture.pixels.begin(), picture.pixels.end(), out);
  for (std::size_t i = 0; i < picture.palette.size(); ++i)
    std::copy(picture.palette[i].begin(), picture.palette[i].end(), out + kScreenPixels + 3 * i);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int ziduriz_fitted_picture(const uint8_t* rgba, int width, int height,
                                                uint8_t* out) {
  const RgbaImage image{
      width, height,
      std::vector<uint8_t>(rgba, rgba + std::size_t{4} * static_cast<std::size_t>(width) *
                                            static_cast<std::size_t>(height))};
  const RgbaImage fitted = FitToArea(image, FitMode::kCover, Area::kTexture);
  const IndexedImage indexed = ReduceColours(fitted, 1.0f);
  WritePicture(MakePicture(indexed, true, Levels{0, 0, 0}, Area::kTexture), out);
  return 0;
}

// `palette`: 256 entries of red, green, blue, alpha.
EMSCRIPTEN_KEEPALIVE int ziduriz_exact_picture(const uint8_t* indices, const uint8_t* palette,
                                               int width, int height, uint8_t* out, char* reason,
                                               int reason_size) {
  PaletteImage image;
  image.width = width;
  image.height = height;
  image.indices.assign(
      indices, indices + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < image.palette.size(); ++i)
    std::copy(palette + 4 * i, palette + 4 * i + 4, image.palette[i].begin());
  Picture picture;
  const std::string failed = TakenExactly(image) ? ExactPicture(image, std::nullopt, &picture)
                                                 : "the image has another size";
  if (!failed.empty()) {
    const std::size_t size = std::min(failed.size(), static_cast<std::size_t>(reason_size - 1));
    std::memcpy(reason, failed.data(), size);
    reason[size] = '\0';
    return 1;
  }
  WritePicture(picture, out);
  return 0;
}

}  // extern "C"
