// Makes the picture the demonstration shows when it is given none: BASENAME.dat (320 x 200
// colour indices) and BASENAME.pal (256 six-bit red, green, blue levels).
//
// Usage: make_default_picture [--force] BASENAME
//
// The picture is drawn for the part that becomes the texture (columns 74 onward, each
// row running on into the next): a spiral in all 255 cycling colours, so the cycling
// flows along it, with round see-through holes (colour 0) that show the trails of
// earlier frames. Entry 0, the screen behind it, is a dark blue. The two files are written
// through the output helper, together or not at all; an existing pair is replaced only with
// --force. Exits with 64 for a wrong command line and with the output helper's status and
// one line when the files cannot be written.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "toolbox/output.h"

namespace {

constexpr double kTau = 6.283185307179586;

// Colour index of texel (row, column) of the 256 x 256 texture.
uint8_t Texel(int row, int column) {
  const double dx = column - 128.0;
  const double dy = row - 100.0;
  const double distance = std::sqrt(dx * dx + dy * dy);
  if (distance < 11 || distance > 120) return 0;
  for (int hole = 0; hole < 7; ++hole) {
    const double angle = hole * kTau / 7;
    const double hx = dx - 72 * std::cos(angle);
    const double hy = dy - 72 * std::sin(angle);
    if (hx * hx + hy * hy < 15.0 * 15.0) return 0;
  }
  if (distance > 104 && distance < 108) return 0;  // a thin gap before the outer rim
  const double turn = std::atan2(dy, dx) / kTau;   // -0.5 .. 0.5
  const long band = std::lround(std::floor(distance * 2.4 + turn * 255 * 2));
  return static_cast<uint8_t>(1 + ((band % 255) + 255) % 255);
}

// Hue h in [0, 1) at full saturation, as six-bit levels.
void Rainbow(double h, uint8_t* rgb) {
  for (int c = 0; c < 3; ++c) {
    const double phase = h - c / 3.0;
    const double level = 0.5 + 0.5 * std::cos(kTau * phase);
    rgb[c] = static_cast<uint8_t>(std::lround(8 + 55 * level));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // An interrupted run leaves no temporary file beside its output.
  HoldStandardDescriptors();
  RemoveOutputsOnSignals();
  const bool force = argc == 3 && std::string(argv[1]) == "--force";
  if (argc != 2 && !force) {
    std::fprintf(stderr, "usage: make_default_picture [--force] BASENAME\n");
    return 64;
  }
  const std::string base = argv[argc - 1];
  OutputSet output(force);
  for (const std::string& name : {base + ".dat", base + ".pal"}) {
    if (const Failure failure = output.Claim(name); failure.failed()) {
      std::fprintf(stderr, "make_default_picture: %s\n", failure.line.c_str());
      return failure.status;
    }
  }
  std::vector<uint8_t> picture(64000);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      // Pixel (x, y) lands in texture row y + 1 from column 74 on; the first columns of a
      // row end the texture row before it.
      picture[y * 320 + x] = x >= 74 ? Texel(y + 1, x - 74) : Texel(y, x + 246);
    }
  }
  std::vector<uint8_t> palette(768);
  palette[0] = 2, palette[1] = 3, palette[2] = 14;
  for (int k = 1; k < 256; ++k) Rainbow((k - 1) / 255.0, &palette[3 * k]);
  Failure failure = output.Write(base + ".dat", picture.data(), picture.size());
  if (!failure.failed()) failure = output.Write(base + ".pal", palette.data(), palette.size());
  if (!failure.failed()) failure = output.Commit();
  if (failure.failed()) {
    std::fprintf(stderr, "make_default_picture: %s\n", failure.line.c_str());
    return failure.status;
  }
  return 0;
}
