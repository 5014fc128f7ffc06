#include "host/backends/video/video_scale.h"

#include <algorithm>
#include <cstring>

AreaScaler::AreaScaler(RecordSize from, RecordSize to)
    : from_(from), to_(to), sums_(std::size_t{from.height} * to.width * 3) {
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

void AreaScaler::Scale(const uint32_t* in, uint32_t* out) {
  // Across: each input row at the output's width, as sums of weights (up to width x 255).
  for (uint32_t y = 0; y < from_.height; ++y) {
    const uint32_t* row = in + std::size_t{y} * from_.width;
    uint32_t* sum = &sums_[std::size_t{y} * to_.width * 3];
    for (uint32_t x = 0; x < to_.width; ++x, sum += 3) {
      uint32_t red = 0, green = 0, blue = 0;
      const Taps& column = columns_[x];
      for (uint32_t i = 0; i < column.count; ++i) {
        const Tap& tap = taps_[column.first + i];
        const uint32_t pixel = row[tap.index];
        red += tap.weight * (pixel >> 16 & 0xFF);
        green += tap.weight * (pixel >> 8 & 0xFF);
        blue += tap.weight * (pixel & 0xFF);
      }
      sum[0] = red, sum[1] = green, sum[2] = blue;
    }
  }
  // Down: the rows' sums weighted again (up to width x height x 255, well inside 32 bits),
  // then rounded to the mean. A row made of the same rows as the one above is a copy of it.
  const uint32_t total = from_.width * from_.height;
  for (uint32_t y = 0; y < to_.height; ++y) {
    uint32_t* row = out + std::size_t{y} * to_.width;
    if (y > 0 && SameTaps(rows_, y, y - 1)) {
      std::memcpy(row, row - to_.width, std::size_t{to_.width} * sizeof *row);
      continue;
    }
    const Taps& taps = rows_[y];
    for (uint32_t x = 0; x < to_.width; ++x) {
      uint32_t red = total / 2, green = total / 2, blue = total / 2;
      for (uint32_t i = 0; i < taps.count; ++i) {
        const Tap& tap = taps_[taps.first + i];
        const uint32_t* sum = &sums_[(std::size_t{tap.index} * to_.width + x) * 3];
        red += tap.weight * sum[0];
        green += tap.weight * sum[1];
        blue += tap.weight * sum[2];
      }
      row[x] = red / total << 16 | green / total << 8 | blue / total;
    }
  }
}
