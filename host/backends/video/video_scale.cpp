#include "host/backends/video/video_scale.h"

#include <algorithm>
#include <cstring>

AreaScaler::AreaScaler(RecordSize from, RecordSize to)
    : from_(from),
      to_(to),
      across_(to.width % from.width == 0 ? std::size_t{from.height} * to.width : 0),
      sums_(to.width % from.width == 0 ? 0 : std::size_t{from.height} * to.width * 3) {
  Build(from.width, to.width, taps_, columns_);
  Build(from.height, to.height, taps_, rows_);
}

// Output pixel o covers [o * in, (o + 1) * in) and input pixel s covers [s * out, (s + 1) *
// out), both in units of 1 / out of an input pixel: the overlaps are whole numbers.
void AreaScaler::Build(uint32_t in, uint32_t out, std::vector<Tap>& taps, std::vector<Taps>& of) {
  for (uint64_t o = 0; o < out; ++o) {
    const uint64_t begin = o * in, end = (o + 1) * in;
    const auto first = static_cast<uint32_t>(taps.size());
    for (uint64_t s = begin / out; s * out < end; ++s) {
      const uint64_t overlap = std::min(end, (s + 1) * out) - std::max(begin, s * out);
      if (overlap > 0) taps.push_back({static_cast<uint32_t>(s), static_cast<uint32_t>(overlap)});
    }
    of.push_back({first, static_cast<uint32_t>(taps.size()) - first});
  }
}

bool AreaScaler::SameTaps(const std::vector<Taps>& of, uint32_t a, uint32_t b) const {
  if (of[a].count != of[b].count) return false;
  for (uint32_t i = 0; i < of[a].count; ++i) {
    const Tap& x = taps_[of[a].first + i];
    const Tap& y = taps_[of[b].first + i];
    if (x.index != y.index || x.weight != y.weight) return false;
  }
  return true;
}

namespace {

// floor(x / d) by a multiplication, exact for x below 2^24 and d below 2^16: the sums here
// are at most 320 x 200 x 255 plus a half, over at most 320 x 200.
class Divider {
 public:
  explicit Divider(uint32_t d) : multiplier_(((uint64_t{1} << 40) + d - 1) / d) {}
  uint32_t operator()(uint32_t x) const { return static_cast<uint32_t>(x * multiplier_ >> 40); }

 private:
  uint64_t multiplier_;
};

uint32_t Channel(uint32_t pixel, int shift) {
  return pixel >> shift & 0xFF;
}

}  // namespace

void AreaScaler::Scale(const uint32_t* in, uint32_t* out) {
  // Across. A whole multiple repeats each pixel; otherwise each input row at the output's
  // width as sums of weights (up to the input width x 255).
  const bool repeated_across = to_.width % from_.width == 0;
  for (uint32_t y = 0; y < from_.height; ++y) {
    const uint32_t* row = in + std::size_t{y} * from_.width;
    if (repeated_across) {
      uint32_t* copy = &across_[std::size_t{y} * to_.width];
      const uint32_t times = to_.width / from_.width;
      for (uint32_t x = 0; x < from_.width; ++x) copy = std::fill_n(copy, times, row[x]);
      continue;
    }
    uint32_t* sum = &sums_[std::size_t{y} * to_.width * 3];
    for (uint32_t x = 0; x < to_.width; ++x, sum += 3) {
      uint32_t red = 0, green = 0, blue = 0;
      const Taps& column = columns_[x];
      for (uint32_t i = 0; i < column.count; ++i) {
        const Tap& tap = taps_[column.first + i];
        const uint32_t pixel = row[tap.index];
        red += tap.weight * Channel(pixel, 16);
        green += tap.weight * Channel(pixel, 8);
        blue += tap.weight * Channel(pixel, 0);
      }
      sum[0] = red, sum[1] = green, sum[2] = blue;
    }
  }
  // Down: the rows weighted again (the sums up to width x height x 255, well inside 32 bits)
  // and rounded to the mean. A row made of the same rows as the one above is a copy of it.
  const uint32_t weight = repeated_across ? from_.height : from_.width * from_.height;
  const Divider mean(weight);
  for (uint32_t y = 0; y < to_.height; ++y) {
    uint32_t* row = out + std::size_t{y} * to_.width;
    if (y > 0 && SameTaps(rows_, y, y - 1)) {
      std::memcpy(row, row - to_.width, std::size_t{to_.width} * sizeof *row);
      continue;
    }
    const Taps& taps = rows_[y];
    if (repeated_across && taps.count == 1) {
      std::memcpy(row, &across_[std::size_t{taps_[taps.first].index} * to_.width],
                  std::size_t{to_.width} * sizeof *row);
      continue;
    }
    for (uint32_t x = 0; x < to_.width; ++x) {
      uint32_t red = weight / 2, green = weight / 2, blue = weight / 2;
      for (uint32_t i = 0; i < taps.count; ++i) {
        const Tap& tap = taps_[taps.first + i];
        if (repeated_across) {
          const uint32_t pixel = across_[std::size_t{tap.index} * to_.width + x];
          red += tap.weight * Channel(pixel, 16);
          green += tap.weight * Channel(pixel, 8);
          blue += tap.weight * Channel(pixel, 0);
        } else {
          const uint32_t* sum = &sums_[(std::size_t{tap.index} * to_.width + x) * 3];
          red += tap.weight * sum[0];
          green += tap.weight * sum[1];
          blue += tap.weight * sum[2];
        }
      }
      row[x] = mean(red) << 16 | mean(green) << 8 | mean(blue);
    }
  }
}
