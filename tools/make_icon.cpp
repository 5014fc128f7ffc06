// Draws the program's icon from a picture: the round middle of the texture the demonstration
// turns (the spiral of the default picture, with its see-through holes), as a SIZE x SIZE
// PNG with alpha, for the desktop's icon theme.
//
// Usage: make_icon BASENAME SIZE OUT.png
//
// Reads BASENAME.dat and BASENAME.pal. Each icon pixel averages a grid of samples of the
// texture, so small icons keep the colours of the bands they cover rather than one of them;
// colour 0 and everything outside the circle are transparent. Exits with 64 for a wrong
// command line and 1 with a message when a file cannot be read or written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/colours.h"
#include "host/png/png_writer.h"

namespace {

constexpr int kPictureWidth = 320;
constexpr int kPictureBytes = 64000;
constexpr int kPaletteBytes = 768;
// The texture's rows are the picture's rows 0 to 198 from column 74 on, each running on into
// the next; the circle is centred on the default picture's spiral and as large as fits them.
constexpr int kTextureColumn = 74;
constexpr double kCentreRow = 100.0;
constexpr double kCentreColumn = 128.0;
constexpr double kRadius = 98.0;
constexpr int kMaxSize = 1024;

bool ReadExactly(const std::string& path, std::size_t size, std::vector<uint8_t>* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->assign(size, 0);
  const bool read = std::fread(bytes->data(), 1, size, file) == size;
  std::fclose(file);
  return read;
}

std::array<uint32_t, 256> ScreenPalette(const std::vector<uint8_t>& palette) {
  std::array<uint32_t, 256> colours{};
  for (std::size_t i = 0; i < 256; ++i) colours[i] = ScreenColour(&palette[3 * i]);
  return colours;
}

// 0xAARRGGBB pixels of the icon.
std::vector<uint32_t> DrawIcon(const std::vector<uint8_t>& picture,
                               const std::array<uint32_t, 256>& colours, int size) {
  const double texels_per_pixel = 2 * kRadius / size;
  const int samples = std::max(4, 2 * static_cast<int>(std::ceil(texels_per_pixel)));
  std::vector<uint32_t> icon(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double sum[3] = {0, 0, 0};
      int opaque = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const double dy = ((y + (sy + 0.5) / samples) * texels_per_pixel) - kRadius;
          const double dx = ((x + (sx + 0.5) / samples) * texels_per_pixel) - kRadius;
          if (dx * dx + dy * dy > kRadius * kRadius) continue;
          const int row = static_cast<int>(std::floor(kCentreRow + dy));
          const int column = static_cast<int>(std::floor(kCentreColumn + dx));
          const uint8_t index =
              picture[static_cast<std::size_t>(row * kPictureWidth + kTextureColumn + column)];
          if (index == 0) continue;
          const uint32_t rgb = colours[index];
          sum[0] += (rgb >> 16) & 0xFF;
          sum[1] += (rgb >> 8) & 0xFF;
          sum[2] += rgb & 0xFF;
          ++opaque;
        }
      }
      uint32_t pixel = 0;
      if (opaque > 0) {
        const auto alpha = static_cast<uint32_t>(std::lround(255.0 * opaque / (samples * samples)));
        pixel = alpha << 24;
        for (int c = 0; c < 3; ++c) {
          pixel |= static_cast<uint32_t>(std::lround(sum[c] / opaque)) << (16 - 8 * c);
        }
      }
      icon[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
           static_cast<std::size_t>(x)] = pixel;
    }
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  int size = 0;
  const std::string size_text = argc == 4 ? argv[2] : "";
  const auto [stop, error] =
      std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (argc != 4 || error != std::errc() || stop != size_text.data() + size_text.size() ||
      size < 1 || size > kMaxSize) {
    std::fprintf(stderr, "usage: make_icon BASENAME SIZE OUT.png (SIZE from 1 to %d)\n", kMaxSize);
    return 64;
  }
  const std::string base = argv[1];
  const std::string out = argv[3];
  std::vector<uint8_t> picture, palette;
  if (!ReadExactly(base + ".dat", kPictureBytes, &picture) ||
      !ReadExactly(base + ".pal", kPaletteBytes, &palette)) {
    std::fprintf(stderr, "make_icon: cannot read %s.dat and %s.pal\n", base.c_str(), base.c_str());
    return 1;
  }
  const std::vector<uint32_t> icon = DrawIcon(picture, ScreenPalette(palette), size);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string reason = fd < 0 ? "cannot create it" : WriteRgbaPng(fd, size, size, icon.data());
  if (fd >= 0 && ::close(fd) != 0 && reason.empty()) reason = "cannot close it";
  if (!reason.empty()) {
    std::fprintf(stderr, "make_icon: %s: %s\n", out.c_str(), reason.c_str());
    return 1;
  }
  return 0;
}
