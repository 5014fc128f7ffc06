// The parts of quantise.h that need no library of anyone else's: the picture made of an image
// whose colours are chosen (by either quantiser), and the lightness gradient. The web page
// builds them too.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "picture/palette_order.h"
#include "picture/quantise.h"

namespace {

bool IsOpaque(const uint8_t* pixel) {
  return pixel[3] >= 128;
}

// Entry k of the cyclic gradient: three phase-shifted waves, the classic look of a
// cycling plasma; entry 254 runs smoothly back into entry 0.
Levels GradientLevels(int k) {
  Levels levels{};
  for (int c = 0; c < 3; ++c) {
    const double wave = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (k / 255.0 + c / 3.0));
    levels[static_cast<std::size_t>(c)] = static_cast<uint8_t>(std::lround(63 * wave));
  }
  return levels;
}

}  // namespace

IndexedImage MapLightness(const RgbaImage& screen) {
  const std::size_t count =
      static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height);
  IndexedImage image;
  for (int k = 0; k < kCyclingEntries; ++k) image.colours.push_back(GradientLevels(k));
  image.pixels.assign(count, kSeeThrough);
  std::vector<double> lightness(count);
  double darkest = INFINITY;
  double lightest = -INFINITY;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* pixel = &screen.rgba[4 * i];
    if (!IsOpaque(pixel)) continue;
    lightness[i] = ToOklab(pixel[0], pixel[1], pixel[2]).l;
    darkest = std::min(darkest, lightness[i]);
    lightest = std::max(lightest, lightness[i]);
  }
  // The image's own range fills the whole gradient, so that every entry is seen cycling.
  const double range = lightest > darkest ? lightest - darkest : 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsOpaque(&screen.rgba[4 * i])) continue;
    image.pixels[i] =
        static_cast<int>(std::lround((lightness[i] - darkest) / range * (kCyclingEntries - 1)));
  }
  return image;
}

Picture MakePicture(const IndexedImage& image, bool reorder, const Levels& background, Area area) {
  Picture picture;
  picture.palette.fill(background);
  if (image.colours.empty()) return picture;  // nothing opaque: every pixel is see-through

  std::vector<int> order(image.colours.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  if (reorder) order = OrderForCycling(image.colours);
  std::vector<Levels> cycle;
  for (const int colour : order) cycle.push_back(image.colours[static_cast<std::size_t>(colour)]);
  const CyclingEntries spread = SpreadOverCycle(cycle);
  std::copy(spread.levels.begin(), spread.levels.end(), picture.palette.begin() + 1);

  std::vector<uint8_t> entry_of_colour(image.colours.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    entry_of_colour[static_cast<std::size_t>(order[k])] = static_cast<uint8_t>(spread.entry_of[k]);
  }
  const int width = AreaWidth(area);
  for (int y = 0; y < AreaHeight(area); ++y) {
    for (int x = 0; x < width; ++x) {
      const int colour = image.pixels[static_cast<std::size_t>(y * width + x)];
      picture.pixels[AreaByte(area, x, y)] =
          colour == kSeeThrough ? 0 : entry_of_colour[static_cast<std::size_t>(colour)];
    }
  }
  return picture;
}
