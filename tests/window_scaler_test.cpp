#include "host/backends/window/window_scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/backend.h"

namespace {

// A screen of unrelated neighbours, every byte of every pixel used (the scaler must blend
// each channel on its own, whatever the surface's format).
std::vector<uint32_t> NoisyScreen() {
  std::vector<uint32_t> pixels(kScreenPixels);
  uint32_t state = 12345;
  for (uint32_t& pixel : pixels) {
    state = state * 1664525u + 1013904223u;
    pixel = state;
  }
  return pixels;
}

// Where a texture unit samples for output pixel i of `output`, in a texture of `texels`:
// the two texels around the centre and the weight of the second, edges clamped.
struct Sample {
  int first;
  int second;
  double weight;
};
Sample SampleAt(int i, int output, int texels) {
  double u = (i + 0.5) * texels / output - 0.5;
  u = std::clamp(u, 0.0, static_cast<double>(texels - 1));
  const int first = static_cast<int>(u);
  return {first, std::min(first + 1, texels - 1), u - first};
}

// What the renderer draws: the screen enlarged by nearest-neighbour to a whole multiple,
// then sampled linearly, in floating point.
struct Reference {
  uint8_t channels[4];
  bool sharp;  // all four texels sampled come from one pixel of the screen
};
Reference Expected(const std::vector<uint32_t>& screen, Size box, int x, int y) {
  const int kx = std::max(1, box.width / kScreenWidth);
  const int ky = std::max(1, box.height / kScreenHeight);
  const Sample sx = SampleAt(x, box.width, kScreenWidth * kx);
  const Sample sy = SampleAt(y, box.height, kScreenHeight * ky);
  const int columns[2] = {sx.first / kx, sx.second / kx};
  const int rows[2] = {sy.first / ky, sy.second / ky};
  Reference reference{};
  reference.sharp = columns[0] == columns[1] && rows[0] == rows[1];
  for (int c = 0; c < 4; ++c) {
    const auto at = [&](int row, int column) {
      return static_cast<double>((screen[row * kScreenWidth + column] >> (8 * c)) & 0xFF);
    };
    const double top =
        at(rows[0], columns[0]) * (1 - sx.weight) + at(rows[0], columns[1]) * sx.weight;
    const double bottom =
        at(rows[1], columns[0]) * (1 - sx.weight) + at(rows[1], columns[1]) * sx.weight;
    reference.channels[c] =
        static_cast<uint8_t>(std::lround(top * (1 - sy.weight) + bottom * sy.weight));
  }
  return reference;
}

constexpr uint32_t kUntouched = 0xA5A5A5A5;

// The box drawn at an odd place in a larger surface whose rows are longer than the box.
struct Surface {
  static constexpr int kLeft = 3, kTop = 2, kMargin = 5;
  Size box;
  int pitch_pixels;
  std::vector<uint32_t> pixels;
  explicit Surface(Size drawn)
      : box(drawn),
        pitch_pixels(drawn.width + kLeft + kMargin),
        pixels(static_cast<std::size_t>(pitch_pixels) * (drawn.height + kTop + kMargin),
               kUntouched) {}
  uint32_t* Corner() { return pixels.data() + kTop * pitch_pixels + kLeft; }
  uint32_t At(int x, int y) const { return pixels[(y + kTop) * pitch_pixels + x + kLeft]; }
  bool Inside(std::size_t index) const {
    const int x = static_cast<int>(index) % pitch_pixels - kLeft;
    const int y = static_cast<int>(index) / pitch_pixels - kTop;
    return x >= 0 && y >= 0 && x < box.width && y < box.height;
  }
};

Surface Draw(const std::vector<uint32_t>& screen, Size box) {
  Surface surface(box);
  WindowScaler scaler;
  scaler.Resize(box);
  scaler.Scale(screen.data(), reinterpret_cast<uint8_t*>(surface.Corner()),
               static_cast<std::ptrdiff_t>(surface.pitch_pixels) * 4);
  return surface;
}

}  // namespace

TEST(WindowScaler, GivenAnyBox_WhenScaled_ThenItIsTheRenderersPictureAndNothingOutsideChanges) {
  const std::vector<uint32_t> screen = NoisyScreen();
  // Windows at 4:3 and with square pixels, whole multiples and not, letterboxed ones, and
  // a preview smaller than the screen.
  const Size boxes[] = {{640, 480},  {1280, 960}, {1920, 1440}, {667, 500}, {700, 525},
                        {1000, 750}, {321, 201},  {200, 150},   {640, 400}, {1279, 959}};
  for (const Size box : boxes) {
    const Surface surface = Draw(screen, box);
    int far = 0, sharp_wrong = 0;
    for (int y = 0; y < box.height; ++y) {
      for (int x = 0; x < box.width; ++x) {
        const Reference expected = Expected(screen, box, x, y);
        const uint32_t got = surface.At(x, y);
        for (int c = 0; c < 4; ++c) {
          const int level = static_cast<int>((got >> (8 * c)) & 0xFF);
          // Two passes of 8-bit weights, each rounded: within 2 of the exact blend.
          if (std::abs(level - expected.channels[c]) > 2) ++far;
          if (expected.sharp && level != expected.channels[c]) ++sharp_wrong;
        }
      }
    }
    EXPECT_EQ(far, 0) << box.width << " x " << box.height;
    EXPECT_EQ(sharp_wrong, 0) << box.width << " x " << box.height << ": sharp pixels blended";
    int outside_written = 0;
    for (std::size_t i = 0; i < surface.pixels.size(); ++i) {
      if (!surface.Inside(i) && surface.pixels[i] != kUntouched) ++outside_written;
    }
    EXPECT_EQ(outside_written, 0) << box.width << " x " << box.height;
  }
}

TEST(WindowScaler, GivenWholeMultiples_WhenScaled_ThenEveryPixelIsACopyOfItsScreenPixel) {
  const std::vector<uint32_t> screen = NoisyScreen();
  for (const Size multiple : {Size{1, 1}, Size{2, 2}, Size{4, 4}, Size{3, 5}}) {
    const Size box{kScreenWidth * multiple.width, kScreenHeight * multiple.height};
    std::vector<uint32_t> nearest(static_cast<std::size_t>(box.width) * box.height);
    ScaleNearest(screen.data(), kScreenWidth, kScreenHeight, multiple.width, multiple.height,
                 nearest.data());
    const Surface surface = Draw(screen, box);
    int differing = 0;
    for (int y = 0; y < box.height; ++y) {
      for (int x = 0; x < box.width; ++x)
        differing += surface.At(x, y) != nearest[y * box.width + x];
    }
    EXPECT_EQ(differing, 0) << box.width << " x " << box.height;
  }
}

TEST(WindowScaler, GivenAnEmptyBox_WhenScaled_ThenNothingIsWritten) {
  const std::vector<uint32_t> screen = NoisyScreen();
  for (const Size box : {Size{0, 0}, Size{0, 480}, Size{640, 0}, Size{-5, 10}}) {
    uint32_t canary = kUntouched;
    WindowScaler scaler;
    scaler.Resize(box);
    scaler.Scale(screen.data(), reinterpret_cast<uint8_t*>(&canary), 4);
    EXPECT_EQ(canary, kUntouched);
  }
}
