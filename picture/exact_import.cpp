/*
 * Builds a picture from a palette image by renumbering indices, not by matching colours. It
 * reduces the palette to six-bit levels, notes which entries are see-through or used, and from
 * that fills one table, `becomes`, through which the pixels are then copied. Both failures return
 * before `*picture` is touched.
 */
#include "picture/exact_import.h"

#include <algorithm>
#include <array>

bool TakenExactly(const PaletteImage& image) {
  return (image.width == kScreenWidth && image.height == kScreenHeight) ||
         (image.width == kTextureWidth && image.height == kTextureHeight);
}

std::string ExactPicture(const PaletteImage& image, const std::optional<Levels>& background,
                         Picture* picture) {
  if (!TakenExactly(image)) {
    return "only a " + std::to_string(kScreenWidth) + " x " + std::to_string(kScreenHeight) +
           " or " + std::to_string(kTextureWidth) + " x " + std::to_string(kTextureHeight) +
           " image is taken exactly";
  }
  std::array<Levels, 256> levels{};
  std::array<bool, 256> see_through{};
  std::array<bool, 256> used{};
  for (std::size_t i = 0; i < 256; ++i) {
    const auto& entry = image.palette[i];
    levels[i] = {SixBitLevel(entry[0]), SixBitLevel(entry[1]), SixBitLevel(entry[2])};
    see_through[i] = entry[3] < 128;
  }
  for (const uint8_t index : image.indices) used[index] = true;

  // What each index of the image becomes.
  std::array<uint8_t, 256> becomes{};
  for (std::size_t i = 0; i < 256; ++i) becomes[i] = static_cast<uint8_t>(i);
  const auto first_see_through = std::find(see_through.begin(), see_through.end(), true);
  if (first_see_through != see_through.end()) {
    const auto transparent = static_cast<std::size_t>(first_see_through - see_through.begin());
    if (transparent != 0) {
      // With entry 5 the first see-through one, pixels of 0 become 5 and the two colours trade
      // places, so those pixels look the same.
      becomes[0] = static_cast<uint8_t>(transparent);
      std::swap(levels[0], levels[transparent]);
    }
    for (std::size_t i = 0; i < 256; ++i) {
      // This also sends the swapped entry's own pixels to 0, completing the exchange, and merges
      // any further see-through entries into 0.
      if (see_through[i]) becomes[i] = 0;
    }
  } else if (used[0]) {
    // No pixel uses the entry found, so overwriting its colour changes nothing visible. The search
    // starts at 1 because 0 is the index being vacated.
    const auto free = std::find(used.begin() + 1, used.end(), false);
    if (free == used.end()) {
      return "all 256 colours are in use and colour 0 is opaque, but colour 0 is see-through in "
             "the demonstration (--requantise chooses 255 colours anew)";
    }
    const auto entry = static_cast<std::size_t>(free - used.begin());
    becomes[0] = static_cast<uint8_t>(entry);
    levels[entry] = levels[0];
  }

  *picture = Picture{};
  picture->palette = levels;
  // Set after the moves, so opaque pixels that had index 0 keep their colour in their new entry.
  if (background) picture->palette[0] = *background;
  // The width alone decides, since TakenExactly has already matched it with its height.
  const Area area = image.width == kTextureWidth ? Area::kTexture : Area::kScreen;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t index = image.indices[static_cast<std::size_t>(y * image.width + x)];
      picture->pixels[AreaByte(area, x, y)] = becomes[index];
    }
  }
  return {};
}
