// Inside the rotozoom: what the render paths share. Not for use outside rotozoom/.
//
// Each path draws the frame RenderFramePlain defines, byte for byte. The fast ones work
// on bands of kBandRows screen rows: a band's texels are fetched chunk by chunk down the
// band, then written to the framebuffer row after row, each row from left to right, so
// the framebuffer is still written strictly in order.
#ifndef ZIDURIZ_ROTOZOOM_RENDER_PATHS_H
#define ZIDURIZ_ROTOZOOM_RENDER_PATHS_H

#include <cstdint>

#include "host/vga.h"
#include "rotozoom/rotozoom.h"

// Fetching down a band rather than along one row keeps the texels that neighbouring rows
// share in the cache: when the texture is walked steeply (near a quarter turn) one row
// alone visits up to 320 texture rows, 256 bytes apart, whose lines compete for a few
// cache sets and are gone by the next row.
inline constexpr int kBandRows = 50;
static_assert(kScreenHeight % kBandRows == 0);

// Texture coordinates of row 0 one column step to the left of its first pixel: every
// pixel adds its column step before it reads.
struct RowStart {
  uint16_t u;
  uint16_t v;
};
inline RowStart FirstRowStart(uint16_t centre_u, uint16_t centre_v, const FrameSteps& steps) {
  return RowStart{static_cast<uint16_t>(centre_u - 160 * steps.col_du - 100 * steps.row_du),
                  static_cast<uint16_t>(centre_v - 160 * steps.col_dv - 100 * steps.row_dv)};
}

// The texel under texture coordinates (u, v): row v >> 8, column u >> 8.
inline uint16_t TexelIndex(uint16_t u, uint16_t v) {
  return static_cast<uint16_t>((v & 0xFF00) | (u >> 8));
}

void RenderFrameScalar(uint16_t centre_u, uint16_t centre_v, uint16_t zoom, uint8_t angle,
                       const uint8_t* texture, uint8_t* framebuffer);
void RenderFrameAvx2(uint16_t centre_u, uint16_t centre_v, uint16_t zoom, uint8_t angle,
                     const uint8_t* texture, uint8_t* framebuffer);

// The SIMD128 path is in a WebAssembly build for SIMD128 and in a native test build that
// emulates it (ZIDURIZ_EMULATED_SIMD128), nowhere else.
#if defined(__wasm_simd128__) || defined(ZIDURIZ_EMULATED_SIMD128)
#define ZIDURIZ_HAS_SIMD128 1
void RenderFrameSimd128(uint16_t centre_u, uint16_t centre_v, uint16_t zoom, uint8_t angle,
                        const uint8_t* texture, uint8_t* framebuffer);
#else
#define ZIDURIZ_HAS_SIMD128 0
#endif

#endif  // ZIDURIZ_ROTOZOOM_RENDER_PATHS_H
