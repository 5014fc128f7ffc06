// The fast path for any CPU: plain C++, staged so that each stage is a simple loop.
//
// Per band: the texel indices of all its pixels (a loop the compiler can run in vector
// lanes), then the texels, eight to a 64-bit word, then the words into the framebuffer,
// keeping the old byte wherever the texel is 0.
#include <bit>
#include <cstring>

#include "rotozoom/render_paths.h"
#include "toolbox/hot_code.h"

// Words are filled and stored lowest byte first.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr int kGroup = 8;  // texels to a word

// 0xFF in every byte of `word` that is not 0, 0x00 in every byte that is.
uint64_t NonZeroBytes(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t high = (((word & kLow7) + kLow7) | word) & ~kLow7;
  return (high >> 7) * 0xFF;
}

// Eight texels whose indices start at `indices`, the first in the lowest byte.
uint64_t FetchGroup(const uint16_t* indices, const uint8_t* texture) {
  uint64_t first = 0, second = 0;
  std::memcpy(&first, indices, sizeof first);
  std::memcpy(&second, indices + 4, sizeof second);
  uint64_t texels = 0;
  // Unrolled, so that every shift is by a constant.
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    texels |= uint64_t{texture[static_cast<uint16_t>(first >> (16 * i))]} << (8 * i);
    texels |= uint64_t{texture[static_cast<uint16_t>(second >> (16 * i))]} << (8 * i + 32);
  }
  return texels;
}

}  // namespace

ZIDURIZ_HOT_FUNCTION void RenderFrameScalar(uint16_t centre_u, uint16_t centre_v, uint16_t zoom,
                                            uint8_t angle, const uint8_t* texture,
                                            uint8_t* framebuffer) {
  const FrameSteps steps = StepsFor(zoom, angle);
  RowStart band_start = FirstRowStart(centre_u, centre_v, steps);
  // Column x is x + 1 column steps on from its row's start.
  uint16_t column_u[kScreenWidth], column_v[kScreenWidth];
  for (int x = 0; x < kScreenWidth; ++x) {
    column_u[x] = static_cast<uint16_t>((x + 1) * steps.col_du);
    column_v[x] = static_cast<uint16_t>((x + 1) * steps.col_dv);
  }
  uint16_t indices[kBandRows][kScreenWidth];
  uint64_t band[kBandRows][kScreenWidth / kGroup];
  for (int band_y = 0; band_y < kScreenHeight; band_y += kBandRows) {
    for (int r = 0; r < kBandRows; ++r) {
      const auto row_u = static_cast<uint16_t>(band_start.u + r * steps.row_du);
      const auto row_v = static_cast<uint16_t>(band_start.v + r * steps.row_dv);
      for (int x = 0; x < kScreenWidth; ++x) {
        indices[r][x] = TexelIndex(static_cast<uint16_t>(row_u + column_u[x]),
                                   static_cast<uint16_t>(row_v + column_v[x]));
      }
    }
    for (int g = 0; g < kScreenWidth / kGroup; ++g) {
      for (int r = 0; r < kBandRows; ++r) band[r][g] = FetchGroup(&indices[r][g * kGroup], texture);
    }
    uint8_t* out = framebuffer + band_y * kScreenWidth;
    for (int r = 0; r < kBandRows; ++r) {
      for (int g = 0; g < kScreenWidth / kGroup; ++g, out += kGroup) {
        uint64_t old_pixels = 0;
        std::memcpy(&old_pixels, out, sizeof old_pixels);
        const uint64_t keep_new = NonZeroBytes(band[r][g]);
        const uint64_t pixels = (band[r][g] & keep_new) | (old_pixels & ~keep_new);
        std::memcpy(out, &pixels, sizeof pixels);
      }
    }
    band_start.u = static_cast<uint16_t>(band_start.u + kBandRows * steps.row_du);
    band_start.v = static_cast<uint16_t>(band_start.v + kBandRows * steps.row_dv);
  }
}
