// The WebAssembly SIMD128 path, for the web page. WebAssembly has no run-time test of the
// machine, so the path is in the program only where the build is for SIMD128 (em++
// -msimd128); elsewhere this file is empty and RenderFrame never offers the path. A native
// test build may define ZIDURIZ_EMULATED_SIMD128 to run the same code on an emulation of
// SIMD128 (SIMDe's), so that the native tests hold the path to the plain loop.
//
// The design is the AVX2 path's: the indices of sixteen pixels are formed at a time, one
// per 16-bit lane (two vectors of eight), where the wrap of u and v modulo 65,536 is the
// lanes' own. The indices go through memory, since in WebAssembly a load of one is cheaper
// than taking it out of its lane; each texel is then loaded straight into its byte of a
// vector, and zero texels are blended away against the framebuffer's old bytes.
#include "rotozoom/render_paths.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#elif defined(ZIDURIZ_EMULATED_SIMD128)
#define SIMDE_WASM_SIMD128_ENABLE_NATIVE_ALIASES
#include <simde/wasm/simd128.h>
#endif

#if ZIDURIZ_HAS_SIMD128

namespace {

constexpr int kLanes = 16;  // pixels to a chunk, one byte each in a vector

// The sixteen texels of the sixteen indices at `indices`, in order: two independent chains
// of loads, so that neither waits long on the other.
[[gnu::always_inline]] inline v128_t Fetch(const uint16_t* indices, const uint8_t* texture) {
  v128_t first = wasm_i64x2_const(0, 0), second = wasm_i64x2_const(0, 0);
  first = wasm_v128_load8_lane(texture + indices[0], first, 0);
  second = wasm_v128_load8_lane(texture + indices[8], second, 8);
  first = wasm_v128_load8_lane(texture + indices[1], first, 1);
  second = wasm_v128_load8_lane(texture + indices[9], second, 9);
  first = wasm_v128_load8_lane(texture + indices[2], first, 2);
  second = wasm_v128_load8_lane(texture + indices[10], second, 10);
  first = wasm_v128_load8_lane(texture + indices[3], first, 3);
  second = wasm_v128_load8_lane(texture + indices[11], second, 11);
  first = wasm_v128_load8_lane(texture + indices[4], first, 4);
  second = wasm_v128_load8_lane(texture + indices[12], second, 12);
  first = wasm_v128_load8_lane(texture + indices[5], first, 5);
  second = wasm_v128_load8_lane(texture + indices[13], second, 13);
  first = wasm_v128_load8_lane(texture + indices[6], first, 6);
  second = wasm_v128_load8_lane(texture + indices[14], second, 14);
  first = wasm_v128_load8_lane(texture + indices[7], first, 7);
  second = wasm_v128_load8_lane(texture + indices[15], second, 15);
  return wasm_v128_or(first, second);
}

v128_t Broadcast(uint16_t value) {
  return wasm_i16x8_splat(static_cast<int16_t>(value));
}

// The 16-bit lanes of pixels kFirst..kFirst+7 of a chunk: lane j is j + 1 steps on.
template <int kFirst>
v128_t LaneOffsets(int16_t step) {
  const auto at = [step](int j) { return static_cast<int16_t>((kFirst + j + 1) * step); };
  return wasm_i16x8_make(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
}

// The texel indices of one half chunk: row v >> 8 in the high byte, column u >> 8 in the low.
[[gnu::always_inline]] inline v128_t Indices(v128_t u, v128_t v) {
  return wasm_v128_or(wasm_v128_and(v, Broadcast(0xFF00)), wasm_u16x8_shr(u, 8));
}

}  // namespace

void RenderFrameSimd128(uint16_t centre_u, uint16_t centre_v, uint16_t zoom, uint8_t angle,
                        const uint8_t* texture, uint8_t* framebuffer) {
  const FrameSteps steps = StepsFor(zoom, angle);
  RowStart band_start = FirstRowStart(centre_u, centre_v, steps);
  const v128_t low_offset_u = LaneOffsets<0>(steps.col_du);
  const v128_t low_offset_v = LaneOffsets<0>(steps.col_dv);
  const v128_t high_offset_u = LaneOffsets<8>(steps.col_du);
  const v128_t high_offset_v = LaneOffsets<8>(steps.col_dv);
  const v128_t chunk_step_u = Broadcast(static_cast<uint16_t>(kLanes * steps.col_du));
  const v128_t chunk_step_v = Broadcast(static_cast<uint16_t>(kLanes * steps.col_dv));
  const v128_t row_step_u = Broadcast(static_cast<uint16_t>(steps.row_du));
  const v128_t row_step_v = Broadcast(static_cast<uint16_t>(steps.row_dv));
  const v128_t zero = wasm_i64x2_const(0, 0);

  alignas(16) uint8_t band[kBandRows][kScreenWidth];
  uint8_t* out = framebuffer;
  for (int band_y = 0; band_y < kScreenHeight; band_y += kBandRows) {
    // The chunk's start, in every lane; each half adds its lanes' offsets.
    v128_t chunk_u = Broadcast(band_start.u);
    v128_t chunk_v = Broadcast(band_start.v);
    for (int x = 0; x < kScreenWidth; x += kLanes) {
      v128_t low_u = wasm_i16x8_add(chunk_u, low_offset_u);
      v128_t low_v = wasm_i16x8_add(chunk_v, low_offset_v);
      v128_t high_u = wasm_i16x8_add(chunk_u, high_offset_u);
      v128_t high_v = wasm_i16x8_add(chunk_v, high_offset_v);
      for (int r = 0; r < kBandRows; ++r) {
        alignas(16) uint16_t indices[kLanes];
        wasm_v128_store(indices, Indices(low_u, low_v));
        wasm_v128_store(indices + 8, Indices(high_u, high_v));
        wasm_v128_store(&band[r][x], Fetch(indices, texture));
        low_u = wasm_i16x8_add(low_u, row_step_u);
        low_v = wasm_i16x8_add(low_v, row_step_v);
        high_u = wasm_i16x8_add(high_u, row_step_u);
        high_v = wasm_i16x8_add(high_v, row_step_v);
      }
      chunk_u = wasm_i16x8_add(chunk_u, chunk_step_u);
      chunk_v = wasm_i16x8_add(chunk_v, chunk_step_v);
    }
    for (int r = 0; r < kBandRows; ++r) {
      for (int x = 0; x < kScreenWidth; x += kLanes, out += kLanes) {
        const v128_t texels = wasm_v128_load(&band[r][x]);
        const v128_t old_pixels = wasm_v128_load(out);
        const v128_t keep_old = wasm_i8x16_eq(texels, zero);
        wasm_v128_store(out, wasm_v128_bitselect(old_pixels, texels, keep_old));
      }
    }
    band_start.u = static_cast<uint16_t>(band_start.u + kBandRows * steps.row_du);
    band_start.v = static_cast<uint16_t>(band_start.v + kBandRows * steps.row_dv);
  }
}

#endif
