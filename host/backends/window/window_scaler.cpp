#include "host/backends/window/window_scaler.h"

#include <algorithm>
#include <cstring>

#include "host/backend.h"
#include "toolbox/hot_code.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Each of the four bytes: `weight` 256ths of b's and the rest of a's, rounded.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t weight) {
  const uint32_t keep = 256 - weight;
  const uint32_t even = ((a & 0x00FF00FF) * keep + (b & 0x00FF00FF) * weight + 0x00800080) >> 8;
  const uint32_t odd =
      (((a >> 8) & 0x00FF00FF) * keep + ((b >> 8) & 0x00FF00FF) * weight + 0x00800080) >> 8;
  return (even & 0x00FF00FF) | ((odd & 0x00FF00FF) << 8);
}

// The rows go to a surface that the display server reads next, not this process: written
// past the cache (non-temporal stores), they are not first read in, which halves the memory
// traffic of a large window.
void CopyRow(const uint32_t* from, uint32_t* out, int n) {
  int x = 0;
#if defined(__SSE2__)
  for (; x < n && (reinterpret_cast<uintptr_t>(out + x) & 15) != 0; ++x) out[x] = from[x];
  for (; x + 4 <= n; x += 4) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x)));
  }
#endif
  for (; x < n; ++x) out[x] = from[x];
}

void BlendRow(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, int n) {
  int x = 0;
#if defined(__SSE2__)
  for (; x < n && (reinterpret_cast<uintptr_t>(out + x) & 15) != 0; ++x) {
    out[x] = Blend(a[x], b[x], weight);
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_set1_epi16(static_cast<short>(weight));
  const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - weight));
  const __m128i half = _mm_set1_epi16(128);
  const auto blend_half = [&](__m128i pa, __m128i pb) {
    // a * (256 - w) + b * w + 128 stays below 65536 in each 16-bit lane.
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(pa, keep), _mm_mullo_epi16(pb, w)), half), 8);
  };
  for (; x + 4 <= n; x += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    const __m128i low = blend_half(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
    const __m128i high = blend_half(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
  }
#endif
  for (; x < n; ++x) out[x] = Blend(a[x], b[x], weight);
}

}  // namespace

std::vector<ScaleTap> ScaleTaps(int source, int multiple, int output) {
  std::vector<ScaleTap> taps(static_cast<std::size_t>(std::max(0, output)));
  const int64_t texels = int64_t{source} * multiple;
  for (int i = 0; i < output; ++i) {
    // The centre of output pixel i in texels, less half a texel, in 256ths: where a linear
    // filter samples, rounded to its 8-bit weights. Before the first texel's centre the
    // edge is clamped.
    const int64_t numerator = (2 * int64_t{i} + 1) * texels * 128 - int64_t{output} * 128;
    ScaleTap tap;
    if (numerator >= 0) {
      const int64_t position = (numerator + output / 2) / output;
      const int64_t first = std::min(position >> 8, texels - 1);
      const int64_t second = std::min(first + 1, texels - 1);
      tap.first = static_cast<uint16_t>(first / multiple);
      tap.second = static_cast<uint16_t>(second / multiple);
      tap.weight = static_cast<uint16_t>(position & 255);
    }
    // Two texels of one source pixel, or no weight on the second: a copy.
    if (tap.first == tap.second || tap.weight == 0) {
      tap.second = tap.first;
      tap.weight = 0;
    }
    taps[static_cast<std::size_t>(i)] = tap;
  }
  return taps;
}

void WindowScaler::Resize(Size box) {
  box_ = {std::max(0, box.width), std::max(0, box.height)};
  const Size multiple = PrescaledSize(box_, {});
  columns_ = ScaleTaps(kScreenWidth, multiple.width / kScreenWidth, box_.width);
  rows_ = ScaleTaps(kScreenHeight, multiple.height / kScreenHeight, box_.height);
  blended_columns_.clear();
  runs_.clear();
  for (int x = 0; x < box_.width;) {
    const uint16_t source = columns_[static_cast<std::size_t>(x)].first;
    int end = x + 1;
    while (end < box_.width && columns_[static_cast<std::size_t>(end)].first == source) ++end;
    runs_.push_back({source, static_cast<uint16_t>(x), static_cast<uint16_t>(end - x)});
    x = end;
  }
  for (int x = 0; x < box_.width; ++x) {
    if (columns_[static_cast<std::size_t>(x)].weight != 0) blended_columns_.push_back(x);
  }
  // Three pixels to spare after the last row: the runs are filled four at a time.
  wide_rows_.assign(static_cast<std::size_t>(box_.width) * kScreenHeight + 3, 0);
}

ZIDURIZ_HOT_FUNCTION void WindowScaler::Scale(const uint32_t* pixels, uint8_t* out,
                                              std::ptrdiff_t pitch_bytes) {
  if (box_.width == 0 || box_.height == 0) return;
  const std::size_t width = static_cast<std::size_t>(box_.width);
  // First each source row stretched across: every column a copy of its first source pixel,
  // then the few columns that blend two put right.
  for (int y = 0; y < kScreenHeight; ++y) {
    const uint32_t* source = pixels + static_cast<std::ptrdiff_t>(y) * kScreenWidth;
    uint32_t* row = wide_rows_.data() + y * width;
    for (const Run& run : runs_) {
      const uint32_t colour = source[run.source];
      uint32_t* at = row + run.start;
#if defined(__SSE2__)
      // What a run writes past its end, the next run (or row, or the spare pixels) overwrites.
      const __m128i four = _mm_set1_epi32(static_cast<int>(colour));
      for (int i = 0; i < run.length; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), four);
      }
#else
      std::fill_n(at, run.length, colour);
#endif
    }
    for (const int x : blended_columns_) {
      const ScaleTap& tap = columns_[static_cast<std::size_t>(x)];
      row[x] = Blend(source[tap.first], source[tap.second], tap.weight);
    }
  }
  // Then each output row: a copy of one stretched row, or a blend of two.
  for (int y = 0; y < box_.height; ++y) {
    const ScaleTap& tap = rows_[static_cast<std::size_t>(y)];
    auto* line = reinterpret_cast<uint32_t*>(out + y * pitch_bytes);
    const uint32_t* first = wide_rows_.data() + tap.first * width;
    if (tap.weight == 0) {
      CopyRow(first, line, box_.width);
    } else {
      BlendRow(first, wide_rows_.data() + tap.second * width, tap.weight, line, box_.width);
    }
  }
#if defined(__SSE2__)
  _mm_sfence();  // the streamed rows are in memory before the server is told to read them
#endif
}
