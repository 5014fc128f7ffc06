#include "picture/quantise.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <unordered_map>

#include "picture/palette_order.h"

namespace {

bool IsOpaque(const uint8_t* pixel) {
  return pixel[3] >= 128;
}

struct LiqDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
  void operator()(liq_image* image) const { liq_image_destroy(image); }
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};
template <typename T>
using LiqPointer = std::unique_ptr<T, LiqDeleter>;

std::string LiqFailure(const char* step, liq_error error) {
  return std::string("colour quantisation failed (") + step + ", libimagequant error " +
         std::to_string(static_cast<int>(error)) + ")";
}

uint32_t Key(const Levels& levels) {
  return uint32_t{levels[0]} << 12 | uint32_t{levels[1]} << 6 | levels[2];
}

int NearestColour(const std::vector<Levels>& colours, const Levels& wanted) {
  int best = 0;
  int best_error = INT32_MAX;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    int error = 0;
    for (std::size_t c = 0; c < 3; ++c)
      error += (colours[i][c] - wanted[c]) * (colours[i][c] - wanted[c]);
    if (error < best_error) {
      best_error = error;
      best = static_cast<int>(i);
    }
  }
  return best;
}

Levels SixBit(uint8_t red, uint8_t green, uint8_t blue) {
  return {SixBitLevel(red), SixBitLevel(green), SixBitLevel(blue)};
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

std::string QuantiseColours(const RgbaImage& screen, float dither, IndexedImage* image) {
  const std::size_t count =
      static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height);
  image->colours.clear();
  image->pixels.assign(count, kSeeThrough);

  // The quantiser sees every pixel either fully opaque or fully transparent: partial
  // alpha has no place on the screen, and see-through pixels need no colour of their own.
  std::vector<uint8_t> rgba(count * 4, 0);
  bool any_opaque = false;
  bool any_see_through = false;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* pixel = &screen.rgba[4 * i];
    if (!IsOpaque(pixel)) {
      any_see_through = true;
      continue;
    }
    any_opaque = true;
    std::copy(pixel, pixel + 3, &rgba[4 * i]);
    rgba[4 * i + 3] = 255;
  }
  if (!any_opaque) return {};

  // First pass: libimagequant chooses the colours.
  LiqPointer<liq_attr> attr(liq_attr_create());
  if (!attr) return LiqFailure("setup", LIQ_OUT_OF_MEMORY);
  const int see_through_entry = any_see_through ? 1 : 0;
  liq_set_max_colors(attr.get(), kCyclingEntries + see_through_entry);
  LiqPointer<liq_image> chosen_from(
      liq_image_create_rgba(attr.get(), rgba.data(), screen.width, screen.height, 0));
  if (!chosen_from) return LiqFailure("image", LIQ_OUT_OF_MEMORY);
  liq_result* raw_result = nullptr;
  if (const liq_error error = liq_image_quantize(chosen_from.get(), attr.get(), &raw_result);
      error != LIQ_OK) {
    return LiqFailure("choosing colours", error);
  }
  LiqPointer<liq_result> chosen(raw_result);

  // Six bits per level, as the adapter keeps them; colours that become equal are one.
  std::unordered_map<uint32_t, int> colour_of_key;
  const liq_palette* palette = liq_get_palette(chosen.get());
  for (unsigned i = 0; i < palette->count && image->colours.size() < kCyclingEntries; ++i) {
    const liq_color& entry = palette->entries[i];
    if (entry.a < 128) continue;
    const Levels levels = SixBit(entry.r, entry.g, entry.b);
    if (colour_of_key.emplace(Key(levels), static_cast<int>(image->colours.size())).second) {
      image->colours.push_back(levels);
    }
  }

  // Second pass: the palette is fixed to those colours as the screen shows them, and
  // the image is mapped onto it with libimagequant's dithering.
  LiqPointer<liq_image> mapped_from(
      liq_image_create_rgba(attr.get(), rgba.data(), screen.width, screen.height, 0));
  if (!mapped_from) return LiqFailure("image", LIQ_OUT_OF_MEMORY);
  for (const Levels& levels : image->colours) {
    liq_image_add_fixed_color(
        mapped_from.get(),
        {EightBitLevel(levels[0]), EightBitLevel(levels[1]), EightBitLevel(levels[2]), 255});
  }
  if (any_see_through) liq_image_add_fixed_color(mapped_from.get(), {0, 0, 0, 0});
  const int fixed = static_cast<int>(image->colours.size()) + see_through_entry;
  liq_set_max_colors(attr.get(), std::max(fixed, 2));
  if (const liq_error error = liq_image_quantize(mapped_from.get(), attr.get(), &raw_result);
      error != LIQ_OK) {
    return LiqFailure("fixing the palette", error);
  }
  LiqPointer<liq_result> mapping(raw_result);
  liq_set_dithering_level(mapping.get(), std::clamp(dither, 0.0f, 1.0f));
  std::vector<uint8_t> indices(count);
  if (const liq_error error =
          liq_write_remapped_image(mapping.get(), mapped_from.get(), indices.data(), count);
      error != LIQ_OK) {
    return LiqFailure("mapping the image", error);
  }

  // The quantiser's entries back to our colours. Its levels pass through its own gamma
  // arithmetic, so they are matched by six-bit value, and by nearness if one moved.
  std::vector<int> colour_of_entry;
  const liq_palette* final_palette = liq_get_palette(mapping.get());
  for (unsigned i = 0; i < final_palette->count; ++i) {
    const liq_color& entry = final_palette->entries[i];
    const Levels levels = SixBit(entry.r, entry.g, entry.b);
    const auto found = colour_of_key.find(Key(levels));
    colour_of_entry.push_back(entry.a < 128 ? kSeeThrough
                              : found != colour_of_key.end()
                                  ? found->second
                                  : NearestColour(image->colours, levels));
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (rgba[4 * i + 3] == 0) continue;
    int colour = colour_of_entry[indices[i]];
    // Dithering error could in principle carry an opaque pixel onto the see-through
    // entry; colour 0 must stay where alpha is low, and only there.
    if (colour == kSeeThrough) {
      colour = NearestColour(image->colours, SixBit(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]));
    }
    image->pixels[i] = colour;
  }
  return {};
}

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

Picture MakePicture(const IndexedImage& image, bool reorder, const Levels& background) {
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
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const int colour = image.pixels[i];
    picture.pixels[i] =
        colour == kSeeThrough ? 0 : entry_of_colour[static_cast<std::size_t>(colour)];
  }
  return picture;
}
