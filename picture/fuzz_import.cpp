// libFuzzer target for the import path: any bytes as an image file, decoded under a
// small pixel limit, fitted to the screen and turned into a picture. A failure to decode
// is a fine outcome; a crash, a sanitizer report or a picture out of its ranges is not.
#include <cstdlib>

#include "picture/image_decode.h"
#include "picture/quantise.h"
#include "picture/screen_fit.h"

namespace {

// Large enough for every kind of input, small enough that each run stays quick.
constexpr uint64_t kFuzzMaxPixels = 1 << 20;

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
  // The fit mode comes from the input too, so that every mode is explored.
  const FitMode fit = static_cast<FitMode>(data[size - 1] % 3);
  const RgbaImage screen = FitToScreen(image, fit);
  // Colours cost far more than decoding and vary little with the decoder's paths, so
  // one input in eight, picked by its own bytes, goes on to be quantised.
  if (data[size / 2] % 8 != 0) return 0;
  const bool gradient = data[size / 3] % 2 == 0;
  IndexedImage indexed;
  if (gradient) {
    indexed = MapLightness(screen);
  } else if (!QuantiseColours(screen, static_cast<float>(data[0] % 2), &indexed).empty()) {
    std::abort();
  }
  const Picture picture = MakePicture(indexed, !gradient, {0, 0, 0});
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    if ((picture.pixels[i] == 0) != (screen.rgba[4 * i + 3] < 128)) std::abort();
  }
  for (const Levels& levels : picture.palette) {
    for (const uint8_t level : levels) {
      if (level > 63) std::abort();
    }
  }
  return 0;
}
