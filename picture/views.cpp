/*
 * Turns a picture's palette and colour indices into screen colours, a 4:3 copy and previews with
 * the texture's area marked. The previews walk the target pixel by pixel and map each one back to
 * a picture byte, so no target pixel is left unfilled. The colour and index versions share the
 * edge test and the dash pattern, and so mark the same pixels. They differ in that indices can
 * hold only colours the palette has.
 */
#include "picture/views.h"

namespace {

int SourceColumn(int x) {
  return x * kScreenWidth / kAspectWidth;
}
// Integer division repeats rows unevenly: with 200 rows shown on 480, y 0 to 2 give row 0, y 3 and
// 4 row 1, y 5 to 7 row 2. The last, y 479, gives 199, so the result stays inside the picture.
int SourceRow(int y) {
  return y * kScreenHeight / kAspectHeight;
}

bool PreviewReachesTexture(int x, int y) {
  return ReachesTexture(SourceColumn(x), SourceRow(y));
}

// On the texture's side of its edge: a neighbour inside the preview lies outside it.
bool OnTextureEdge(int x, int y) {
  if (!PreviewReachesTexture(x, y)) return false;
  const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
  for (const auto& [nx, ny] : neighbours) {
    // Neighbours beyond the preview are skipped, so a texture that runs up to the preview's border
    // gets no line there.
    if (nx >= 0 && nx < kAspectWidth && ny >= 0 && ny < kAspectHeight &&
        !PreviewReachesTexture(nx, ny)) {
      return true;
    }
  }
  return false;
}

// The shift moves the low two bits of one channel into the top of the next, and the mask clears
// them: 0xFF8040 becomes 0x3FE010, then 0x3F2010.
uint32_t Dimmed(uint32_t colour) {
  return (colour >> 2) & 0x3F3F3F;
}  // a quarter as bright

// Compares squared distances over red, green and blue; of equally near entries the lowest index
// wins. A negative best_distance means that nothing has been compared yet, so entry 0 is taken
// first.
uint8_t NearestEntry(const std::array<uint32_t, 256>& colours, uint32_t colour) {
  const auto channel = [](uint32_t value, int shift) {
    return static_cast<int>(value >> shift & 0xFF);
  };
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 256; ++i) {
    long distance = 0;
    for (const int shift : {16, 8, 0}) {
      const long d = channel(colours[static_cast<std::size_t>(i)], shift) - channel(colour, shift);
      distance += d * d;
    }
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

std::array<uint32_t, 256> ScreenPalette(const Picture& picture) {
  std::array<uint32_t, 256> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = ScreenColour(picture.palette[i].data());
  return colours;
}

std::vector<uint8_t> AspectIndices(const Picture& picture) {
  std::vector<uint8_t> indices(std::size_t{kAspectWidth} * kAspectHeight);
  for (int y = 0; y < kAspectHeight; ++y) {
    for (int x = 0; x < kAspectWidth; ++x) {
      indices[static_cast<std::size_t>(y) * kAspectWidth + static_cast<std::size_t>(x)] =
          picture.pixels[static_cast<std::size_t>(SourceRow(y)) * kScreenWidth +
                         static_cast<std::size_t>(SourceColumn(x))];
    }
  }
  return indices;
}

std::vector<uint32_t> PreviewPixels(const Picture& picture) {
  const std::array<uint32_t, 256> colours = ScreenPalette(picture);
  const std::vector<uint8_t> indices = AspectIndices(picture);
  std::vector<uint32_t> pixels(indices.size());
  for (int y = 0; y < kAspectHeight; ++y) {
    for (int x = 0; x < kAspectWidth; ++x) {
      const std::size_t i =
          static_cast<std::size_t>(y) * kAspectWidth + static_cast<std::size_t>(x);
      const uint32_t colour = colours[indices[i]];
      if (OnTextureEdge(x, y)) {
        // Dashes are four pixels long along a straight edge: x + y from 0 to 3 is white, 4 to 7
        // black, 8 to 11 white again.
        pixels[i] = (x + y) / 4 % 2 == 0 ? 0xFFFFFF : 0x000000;
      } else {
        pixels[i] = PreviewReachesTexture(x, y) ? colour : Dimmed(colour);
      }
    }
  }
  return pixels;
}

std::vector<uint32_t> TexturePreviewPixels(const Picture& picture) {
  const std::array<uint32_t, 256> colours = ScreenPalette(picture);
  std::vector<uint32_t> pixels(std::size_t{kTextureWidth} * kTextureHeight);
  for (int y = 0; y < kTextureHeight; ++y) {
    for (int x = 0; x < kTextureWidth; ++x) {
      pixels[static_cast<std::size_t>(y) * kTextureWidth + static_cast<std::size_t>(x)] =
          colours[picture.pixels[TexelByte(x, y)]];
    }
  }
  return pixels;
}

std::vector<uint8_t> PreviewIndices(const Picture& picture) {
  const std::array<uint32_t, 256> colours = ScreenPalette(picture);
  std::array<uint8_t, 256> dimmed{};
  // Each entry's dimmed substitute is searched for once here, so that the pixel loop needs a table
  // lookup and not a search through 256 colours.
  for (int i = 0; i < 256; ++i) {
    dimmed[static_cast<std::size_t>(i)] =
        NearestEntry(colours, Dimmed(colours[static_cast<std::size_t>(i)]));
  }
  const uint8_t white = NearestEntry(colours, 0xFFFFFF);
  const uint8_t black = NearestEntry(colours, 0x000000);
  std::vector<uint8_t> indices = AspectIndices(picture);
  for (int y = 0; y < kAspectHeight; ++y) {
    for (int x = 0; x < kAspectWidth; ++x) {
      uint8_t& index =
          indices[static_cast<std::size_t>(y) * kAspectWidth + static_cast<std::size_t>(x)];
      if (OnTextureEdge(x, y)) {
        index = (x + y) / 4 % 2 == 0 ? white : black;
      } else if (!PreviewReachesTexture(x, y)) {
        index = dimmed[index];
      }
    }
  }
  return indices;
}

std::vector<uint8_t> TexturePreviewIndices(const Picture& picture) {
  std::vector<uint8_t> indices(std::size_t{kTextureWidth} * kTextureHeight);
  for (int y = 0; y < kTextureHeight; ++y) {
    for (int x = 0; x < kTextureWidth; ++x) {
      indices[static_cast<std::size_t>(y) * kTextureWidth + static_cast<std::size_t>(x)] =
          picture.pixels[TexelByte(x, y)];
    }
  }
  return indices;
}
