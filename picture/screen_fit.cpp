#include "picture/screen_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "picture/picture.h"

namespace {

constexpr double kLobes = 3;

double Sinc(double x) {
  return x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}
double Lanczos(double x) {
  return std::abs(x) < kLobes ? Sinc(x) * Sinc(x / kLobes) : 0;
}

// Which part of the image one axis of the area shows: the source coordinate at the
// area's edge and the source pixels per pixel of the area. A window larger than the image
// (contain) starts before 0 or ends past its size.
struct AxisWindow {
  double start;
  double step;
};

struct Tap {
  int source;
  float weight;
};

// For each pixel of the area along one axis, the source pixels that make it and their weights,
// or none where the pixel's centre lies outside the image. Beyond the image's edge the
// edge pixel stands in, so a run of those becomes one tap.
using AxisTaps = std::vector<std::vector<Tap>>;

// The taps of a pixel of the area whose centre lies at `centre` in the source.
std::vector<Tap> PixelTaps(double centre, double width, int source_size) {
  std::vector<Tap> list;
  const int first = static_cast<int>(std::ceil(centre - 0.5 - kLobes * width));
  const int last = static_cast<int>(std::floor(centre - 0.5 + kLobes * width));
  double total = 0;
  for (int i = first; i <= last; ++i) {
    const double weight = Lanczos((i + 0.5 - centre) / width);
    const int source = std::clamp(i, 0, source_size - 1);
    if (!list.empty() && list.back().source == source) {
      list.back().weight += static_cast<float>(weight);
    } else {
      list.push_back({source, static_cast<float>(weight)});
    }
    total += weight;
  }
  for (Tap& tap : list) tap.weight = static_cast<float>(tap.weight / total);
  return list;
}

AxisTaps MakeTaps(AxisWindow window, int screen_size, int source_size) {
  AxisTaps taps(static_cast<std::size_t>(screen_size));
  const double width = std::max(window.step, 1.0);  // the filter widens when shrinking
  bool any = false;
  for (int j = 0; j < screen_size; ++j) {
    const double centre = window.start + (j + 0.5) * window.step;
    if (centre < 0 || centre >= source_size) continue;
    taps[static_cast<std::size_t>(j)] = PixelTaps(centre, width, source_size);
    any = true;
  }
  if (!any) {
    // An image thinner than one pixel of the area (a 1 x 260 sliver, contained) falls between two
    // pixel centres; it is shown as the one pixel nearest to its middle rather than not at all.
    const double middle = (source_size / 2.0 - window.start) / window.step;
    const int j = std::clamp(static_cast<int>(middle), 0, screen_size - 1);
    taps[static_cast<std::size_t>(j)] = PixelTaps(source_size / 2.0, width, source_size);
  }
  return taps;
}

// The source pixels some pixel of the area reads, first to last, along one axis.
struct Span {
  int first;
  int count;
};

Span Needed(const AxisTaps& taps) {
  int first = INT32_MAX;
  int last = -1;
  for (const auto& list : taps) {
    if (list.empty()) continue;
    first = std::min(first, list.front().source);
    last = std::max(last, list.back().source);
  }
  return {first, last - first + 1};
}

double TapCount(const AxisTaps& taps) {
  double count = 0;
  for (const auto& list : taps) count += static_cast<double>(list.size());
  return count;
}

// The window of the area's shape onto a width x height image: the largest inside it
// (cover), the smallest around it (contain), or the image itself (stretch), centred.
void AreaWindows(int width, int height, FitMode mode, Area area, AxisWindow* x, AxisWindow* y) {
  // The shape the area has where it is seen: the screen at 4:3, the texture in square texels.
  const double aspect = area == Area::kScreen ? 4.0 / 3.0 : double{kTextureWidth} / kTextureHeight;
  double shown_width = width;
  double shown_height = height;
  const bool wider = width > height * aspect;
  if (mode == FitMode::kCover) {
    if (wider)
      shown_width = height * aspect;
    else
      shown_height = width / aspect;
  } else if (mode == FitMode::kContain) {
    if (wider)
      shown_height = width / aspect;
    else
      shown_width = height * aspect;
  }
  *x = {(width - shown_width) / 2, shown_width / AreaWidth(area)};
  *y = {(height - shown_height) / 2, shown_height / AreaHeight(area)};
}

// Premultiplied RGBA, as floats, of `count` source pixels from column `first` of `row`.
void PremultiplyRow(const RgbaImage& image, int row, Span columns, float* out) {
  const uint8_t* pixel =
      image.rgba.data() + (static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width) +
                           static_cast<std::size_t>(columns.first)) *
                              4;
  for (int i = 0; i < columns.count; ++i, pixel += 4, out += 4) {
    const float alpha = pixel[3];
    for (int c = 0; c < 3; ++c) out[c] = pixel[c] * alpha / 255.0f;
    out[3] = alpha;
  }
}

// out += weight x in, over `count` RGBA pixels.
void AddWeighted(const float* in, float weight, int count, float* out) {
  for (int i = 0; i < 4 * count; ++i) out[i] += weight * in[i];
}

// One filter pass across rows of RGBA: `out` row pixel x sums `in` at its taps.
void FilterRow(const float* in, const AxisTaps& taps, int offset, float* out) {
  for (std::size_t x = 0; x < taps.size(); ++x) {
    for (const Tap& tap : taps[x])
      AddWeighted(in + 4 * (tap.source - offset), tap.weight, 1, out + 4 * x);
  }
}

uint8_t ToByte(float value) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
}

}  // namespace

RgbaImage FitToArea(const RgbaImage& image, FitMode mode, Area area) {
  const int area_width = AreaWidth(area);
  const int area_height = AreaHeight(area);
  AxisWindow x_window{};
  AxisWindow y_window{};
  AreaWindows(image.width, image.height, mode, area, &x_window, &y_window);
  const AxisTaps x_taps = MakeTaps(x_window, area_width, image.width);
  const AxisTaps y_taps = MakeTaps(y_window, area_height, image.height);
  const Span rows = Needed(y_taps);
  const Span columns = Needed(x_taps);

  // Two passes, across and down; whichever goes first works on every source line it
  // needs, so the order that costs less is taken (it matters for long, thin images).
  const std::size_t area_row = static_cast<std::size_t>(area_width) * 4;
  std::vector<float> sums(area_row * static_cast<std::size_t>(area_height), 0.0f);  // premultiplied
  std::vector<float> line(static_cast<std::size_t>(columns.count) * 4);
  const double across_first = rows.count * TapCount(x_taps) + area_width * TapCount(y_taps);
  const double down_first = columns.count * TapCount(y_taps) + area_height * TapCount(x_taps);
  if (across_first <= down_first) {
    std::vector<float> across(static_cast<std::size_t>(rows.count) * area_row, 0.0f);
    for (int row = 0; row < rows.count; ++row) {
      PremultiplyRow(image, rows.first + row, columns, line.data());
      FilterRow(line.data(), x_taps, columns.first,
                &across[static_cast<std::size_t>(row) * area_row]);
    }
    for (std::size_t y = 0; y < y_taps.size(); ++y) {
      for (const Tap& tap : y_taps[y]) {
        AddWeighted(&across[static_cast<std::size_t>(tap.source - rows.first) * area_row],
                    tap.weight, area_width, &sums[y * area_row]);
      }
    }
  } else {
    std::vector<float> down(static_cast<std::size_t>(area_height) * line.size(), 0.0f);
    for (std::size_t y = 0; y < y_taps.size(); ++y) {
      for (const Tap& tap : y_taps[y]) {
        PremultiplyRow(image, tap.source, columns, line.data());
        AddWeighted(line.data(), tap.weight, columns.count, &down[y * line.size()]);
      }
      FilterRow(&down[y * line.size()], x_taps, columns.first, &sums[y * area_row]);
    }
  }

  // Back to straight alpha. Pixels outside the image stay transparent black.
  RgbaImage fitted{area_width, area_height,
                   std::vector<uint8_t>(area_row * static_cast<std::size_t>(area_height))};
  for (int y = 0; y < area_height; ++y) {
    for (int x = 0; x < area_width; ++x) {
      if (x_taps[static_cast<std::size_t>(x)].empty() ||
          y_taps[static_cast<std::size_t>(y)].empty())
        continue;
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(area_width) +
                            static_cast<std::size_t>(x);
      const float* sum = &sums[4 * i];
      uint8_t* out = &fitted.rgba[4 * i];
      out[3] = ToByte(sum[3]);
      if (sum[3] <= 0) continue;
      for (int c = 0; c < 3; ++c) out[c] = ToByte(sum[c] * 255.0f / sum[3]);
    }
  }
  return fitted;
}
