// libFuzzer target for the import path: any bytes as an image file, decoded under a
// small pixel limit, then either taken exactly (a palette image of one of the two sizes) or
// fitted to the texture or the screen and turned into a picture. A failure to decode is a
// fine outcome; a crash, a sanitizer report or a picture out of its ranges is not.
#include <cstdlib>

#include "picture/exact_import.h"
#include "picture/image_decode.h"
#include "picture/quantise.h"
#include "picture/screen_fit.h"

namespace {

// Large enough for every kind of input, small enough that each run stays quick.
constexpr uint64_t kFuzzMaxPixels = 1 << 20;

void CheckLevels(const Picture& picture) {
  for (const Levels& levels : picture.palette) {
    for (const uint8_t level : levels) {
      if (level > 63) std::abort();
    }
  }
}

// Index 0 exactly where the image's entry is see-through.
void CheckExact(const PaletteImage& image, const Picture& picture) {
  const Area area = image.width == kTextureWidth ? Area::kTexture : Area::kScreen;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t index = image.indices[static_cast<std::size_t>(y * image.width + x)];
      const bool see_through = image.palette[index][3] < 128;
      if ((picture.pixels[AreaByte(area, x, y)] == 0) != see_through) std::abort();
    }
  }
  CheckLevels(picture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const DecodedImage decoded = DecodeImage(data, size, kFuzzMaxPixels);
  if (decoded.failure != DecodeFailure::kNone) return 0;
  const RgbaImage& image = decoded.image;
  if (image.width < 1 || image.height < 1 ||
      image.rgba.size() != std::size_t{4} * static_cast<std::size_t>(image.width) *
                               static_cast<std::size_t>(image.height)) {
    std::abort();
  }
  if (decoded.palette_image) {
    const PaletteImage& palette_image = *decoded.palette_image;
    if (palette_image.width != image.width || palette_image.height != image.height ||
        palette_image.indices.size() * 4 != image.rgba.size()) {
      std::abort();
    }
    if (TakenExactly(palette_image)) {
      Picture picture;
      if (ExactPicture(palette_image, std::nullopt, &picture).empty())
        CheckExact(palette_image, picture);
      return 0;
    }
  }
  // The fit mode and the area come from the input too, so that every one is explored.
  const FitMode fit = static_cast<FitMode>(data[size - 1] % 3);
  const Area area = data[size - 1] % 6 < 3 ? Area::kTexture : Area::kScreen;
  const RgbaImage fitted = FitToArea(image, fit, area);
  // Colours cost far more than decoding and vary little with the decoder's paths, so
  // one input in eight, picked by its own bytes, goes on to be quantised.
  if (data[size / 2] % 8 != 0) return 0;
  const bool gradient = data[size / 3] % 2 == 0;
  IndexedImage indexed;
  if (gradient) {
    indexed = MapLightness(fitted);
  } else if (!QuantiseColours(fitted, static_cast<float>(data[0] % 2), &indexed).empty()) {
    std::abort();
  }
  const Picture picture = MakePicture(indexed, !gradient, {0, 0, 0}, area);
  std::vector<bool> in_area(picture.pixels.size(), false);
  for (int y = 0; y < fitted.height; ++y) {
    for (int x = 0; x < fitted.width; ++x) {
      const std::size_t byte = AreaByte(area, x, y);
      in_area[byte] = true;
      const bool see_through =
          fitted.rgba[4 * static_cast<std::size_t>(y * fitted.width + x) + 3] < 128;
      if ((picture.pixels[byte] == 0) != see_through) std::abort();
    }
  }
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    if (!in_area[i] && picture.pixels[i] != 0) std::abort();
  }
  CheckLevels(picture);
  return 0;
}
