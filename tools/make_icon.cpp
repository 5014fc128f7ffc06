// Draws the program's icon from a picture: the round middle of the texture the demonstration
// turns (the spiral of the default picture, with its see-through holes), as a SIZE x SIZE
// PNG with alpha, for the desktop's icon theme.
//
// Usage: make_icon BASENAME SIZE OUT.png
//
// Reads BASENAME.dat and BASENAME.pal. Each icon pixel averages a grid of samples of the
// texture, so small icons keep the colours of the bands they cover rather than one of them;
// colour 0 and everything outside the circle are transparent. OUT.png is written through
// the output helper (replaced when it is there: it is a build product; never one of the
// picture's files). Exits with 64 for a wrong command line and with the reader's or the
// output helper's status and one line when a file cannot be read or written.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "picture/picture_files.h"
#include "picture/views.h"
#include "toolbox/errors.h"
#include "toolbox/output.h"
#include "toolbox/png/png_writer.h"

namespace {

// The circle is centred on the default picture's spiral in the texture and as large as fits
// its rows.
constexpr double kCentreRow = 100.0;
constexpr double kCentreColumn = 128.0;
constexpr double kRadius = 98.0;
constexpr int kMaxSize = 1024;

// 0xAARRGGBB pixels of the icon.
std::vector<uint32_t> DrawIcon(const Picture& picture, int size) {
  const std::array<uint32_t, 256> colours = ScreenPalette(picture);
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
          const uint8_t index = picture.pixels[TexelByte(column, row)];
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
  // An interrupted run leaves no temporary file beside its output.
  HoldStandardDescriptors();
  RemoveOutputsOnSignals();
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
  OutputSet output(/*replace=*/true, {base + ".dat", base + ".pal"});
  Picture picture;
  Failure failure = output.Claim(out);
  if (!failure.failed()) failure = ReadPicture(base, &picture);
  if (!failure.failed()) {
    const std::vector<uint32_t> icon = DrawIcon(picture, size);
    if (const std::string reason = WriteRgbaPng(output.Descriptor(out), size, size, icon.data());
        !reason.empty()) {
      failure = {EX_IOERR, "cannot write " + Quoted(out) + ": " + reason};
    }
  }
  if (!failure.failed()) failure = output.Commit();
  if (failure.failed()) {
    std::fprintf(stderr, "make_icon: %s\n", failure.line.c_str());
    return failure.status;
  }
  return 0;
}
