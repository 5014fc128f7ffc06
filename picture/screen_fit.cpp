#include "picture/screen_fit.h"

#include <algorithm>
#include <cmath>

#include "picture/picture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLobes = 3;

double Sinc(double x) {
  return x == 0 ? 1 : std::sin(kPi * x) / (kPi * x);
}
double Lanczos(double x) {
  return std::abs(x) < kLobes ? Sinc(x) * Sinc(x / kLobes) : 0;
}

// Which part of the image one axis of the screen shows: the source coordinate at the
// screen's edge and the source pixels per screen pixel. A window larger than the image
// (contain) starts before 0 or ends past its size.
struct AxisWindow {
  double start;
  double step;
};

struct Tap {
  int source;
  float weight;
};

// For each screen pixel along one axis, the source pixels that make it and their weights,
// or none where the pixel's centre lies outside the image.
std::vector<std::vector<Tap>> AxisTaps(AxisWindow window, int screen_size, int source_size) {
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(screen_size));
  const double width = std::max(window.step, 1.0);  // the filter widens when shrinking
  for (int j = 0; j < screen_size; ++j) {
    const double centre = window.start + (j + 0.5) * window.step;
    if (centre < 0 || centre >= source_size) continue;
    const int first = static_cast<int>(std::ceil(centre - 0.5 - kLobes * width));
    const int last = static_cast<int>(std::floor(centre - 0.5 + kLobes * width));
    double total = 0;
    std::vector<Tap>& list = taps[static_cast<std::size_t>(j)];
    for (int i = first; i <= last; ++i) {
      const double weight = Lanczos((i + 0.5 - centre) / width);
      if (weight == 0) continue;
      list.push_back({std::clamp(i, 0, source_size - 1), static_cast<float>(weight)});
      total += weight;
    }
    for (Tap& tap : list) tap.weight = static_cast<float>(tap.weight / total);
  }
  return taps;
}

// The 4:3 window onto a width x height image: the largest inside it (cover), the smallest
// around it (contain), or the image itself (stretch), centred.
void ScreenWindows(int width, int height, FitMode mode, AxisWindow* x, AxisWindow* y) {
  constexpr double kAspect = 4.0 / 3.0;
  double shown_width = width;
  double shown_height = height;
  const bool wider = width > height * kAspect;
  if (mode == FitMode::kCover) {
    if (wider)
      shown_width = height * kAspect;
    else
      shown_height = width / kAspect;
  } else if (mode == FitMode::kContain) {
    if (wider)
      shown_height = width / kAspect;
    else
      shown_width = height * kAspect;
  }
  *x = {(width - shown_width) / 2, shown_width / kPictureWidth};
  *y = {(height - shown_height) / 2, shown_height / kPictureHeight};
}

uint8_t ToByte(float value) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
}

}  // namespace

RgbaImage FitToScreen(const RgbaImage& image, FitMode mode) {
  AxisWindow x_window{};
  AxisWindow y_window{};
  ScreenWindows(image.width, image.height, mode, &x_window, &y_window);
  const auto x_taps = AxisTaps(x_window, kPictureWidth, image.width);
  const auto y_taps = AxisTaps(y_window, kPictureHeight, image.height);

  // Only the source rows some screen row reads are filtered across.
  int first_row = image.height;
  int last_row = -1;
  for (const auto& list : y_taps) {
    for (const Tap& tap : list) {
      first_row = std::min(first_row, tap.source);
      last_row = std::max(last_row, tap.source);
    }
  }

  // Across: premultiplied RGBA of each needed source row at the screen's columns.
  const std::size_t across_row = std::size_t{kPictureWidth} * 4;
  std::vector<float> across(across_row *
                            static_cast<std::size_t>(std::max(0, last_row - first_row + 1)));
  std::vector<float> source_row(static_cast<std::size_t>(image.width) * 4);
  for (int row = first_row; row <= last_row; ++row) {
    const uint8_t* pixel = image.rgba.data() + static_cast<std::size_t>(row) * image.width * 4;
    for (int i = 0; i < image.width; ++i, pixel += 4) {
      const float alpha = pixel[3];
      for (int c = 0; c < 3; ++c) source_row[4 * i + c] = pixel[c] * alpha / 255.0f;
      source_row[4 * i + 3] = alpha;
    }
    float* out = across.data() + static_cast<std::size_t>(row - first_row) * across_row;
    for (int x = 0; x < kPictureWidth; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (const Tap& tap : x_taps[static_cast<std::size_t>(x)]) {
        for (int c = 0; c < 4; ++c) sum[c] += tap.weight * source_row[4 * tap.source + c];
      }
      std::copy(sum, sum + 4, out + 4 * x);
    }
  }

  // Down, then back to straight alpha. Pixels outside the image stay transparent black.
  RgbaImage screen{kPictureWidth, kPictureHeight,
                   std::vector<uint8_t>(std::size_t{kPicturePixels} * 4)};
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = 0; x < kPictureWidth; ++x) {
      if (x_taps[static_cast<std::size_t>(x)].empty()) continue;
      float sum[4] = {0, 0, 0, 0};
      for (const Tap& tap : y_taps[static_cast<std::size_t>(y)]) {
        const float* in =
            across.data() + static_cast<std::size_t>(tap.source - first_row) * across_row + 4 * x;
        for (int c = 0; c < 4; ++c) sum[c] += tap.weight * in[c];
      }
      uint8_t* out = screen.rgba.data() + (static_cast<std::size_t>(y) * kPictureWidth + x) * 4;
      out[3] = ToByte(sum[3]);
      if (sum[3] <= 0) continue;
      for (int c = 0; c < 3; ++c) out[c] = ToByte(sum[c] * 255.0f / sum[3]);
    }
  }
  return screen;
}
