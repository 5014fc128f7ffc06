// The AVX2 path. Compiled for the base instruction set like the rest of the program;
// only the functions marked for AVX2 use it, and RenderFrame calls them only on a CPU
// that has it.
//
// The indices of sixteen pixels are formed at a time, one per 16-bit lane, where the
// wrap of u and v modulo 65,536 is the lanes' own. AVX2's gathers are slow on many
// CPUs, so the texels are fetched by ordinary loads, each inserted into its byte of a
// vector; zero texels are then blended away against the framebuffer's old bytes.
#include "rotozoom/render_paths.h"
#include "toolbox/hot_code.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define ZIDURIZ_AVX2 gnu::target("avx2")

namespace {

constexpr int kLanes = 16;

// The four texels whose indices are packed in `indices` go to bytes kByte..kByte+3.
template <int kByte>
[[ZIDURIZ_AVX2, gnu::always_inline]] inline __m128i InsertFour(__m128i texels, uint64_t indices,
                                                               const uint8_t* texture) {
  texels = _mm_insert_epi8(texels, texture[static_cast<uint16_t>(indices)], kByte);
  texels = _mm_insert_epi8(texels, texture[static_cast<uint16_t>(indices >> 16)], kByte + 1);
  texels = _mm_insert_epi8(texels, texture[static_cast<uint16_t>(indices >> 32)], kByte + 2);
  return _mm_insert_epi8(texels, texture[indices >> 48], kByte + 3);
}

// The sixteen texels of the sixteen 16-bit `indices`, in lane order.
[[ZIDURIZ_AVX2, gnu::always_inline]] inline __m128i Fetch(__m256i indices, const uint8_t* texture) {
  const __m128i low = _mm256_castsi256_si128(indices);
  const __m128i high = _mm256_extracti128_si256(indices, 1);
  // Two independent chains of inserts, so that neither waits long on the other.
  __m128i first = _mm_setzero_si128(), second = _mm_setzero_si128();
  first = InsertFour<0>(first, static_cast<uint64_t>(_mm_cvtsi128_si64(low)), texture);
  second = InsertFour<8>(second, static_cast<uint64_t>(_mm_cvtsi128_si64(high)), texture);
  first = InsertFour<4>(first, static_cast<uint64_t>(_mm_extract_epi64(low, 1)), texture);
  second = InsertFour<12>(second, static_cast<uint64_t>(_mm_extract_epi64(high, 1)), texture);
  return _mm_or_si128(first, second);
}

[[ZIDURIZ_AVX2]] __m256i Broadcast(uint16_t value) {
  return _mm256_set1_epi16(static_cast<short>(value));
}

}  // namespace

ZIDURIZ_HOT_FUNCTION [[ZIDURIZ_AVX2]] void RenderFrameAvx2(uint16_t centre_u, uint16_t centre_v,
                                                           uint16_t zoom, uint8_t angle,
                                                           const uint8_t* texture,
                                                           uint8_t* framebuffer) {
  const FrameSteps steps = StepsFor(zoom, angle);
  RowStart band_start = FirstRowStart(centre_u, centre_v, steps);
  // Lane j of a chunk is j + 1 column steps on from the chunk's start.
  alignas(32) uint16_t lane_u[kLanes], lane_v[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    lane_u[j] = static_cast<uint16_t>((j + 1) * steps.col_du);
    lane_v[j] = static_cast<uint16_t>((j + 1) * steps.col_dv);
  }
  const __m256i lane_offset_u = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_u));
  const __m256i lane_offset_v = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_v));
  const __m256i chunk_step_u = Broadcast(static_cast<uint16_t>(kLanes * steps.col_du));
  const __m256i chunk_step_v = Broadcast(static_cast<uint16_t>(kLanes * steps.col_dv));
  const __m256i row_step_u = Broadcast(static_cast<uint16_t>(steps.row_du));
  const __m256i row_step_v = Broadcast(static_cast<uint16_t>(steps.row_dv));
  const __m256i row_byte = Broadcast(0xFF00);
  const __m256i zero = _mm256_setzero_si256();

  alignas(32) uint8_t band[kBandRows][kScreenWidth];
  uint8_t* out = framebuffer;
  for (int band_y = 0; band_y < kScreenHeight; band_y += kBandRows) {
    __m256i chunk_u = _mm256_add_epi16(Broadcast(band_start.u), lane_offset_u);
    __m256i chunk_v = _mm256_add_epi16(Broadcast(band_start.v), lane_offset_v);
    for (int x = 0; x < kScreenWidth; x += kLanes) {
      __m256i u = chunk_u, v = chunk_v;
      for (int r = 0; r < kBandRows; ++r) {
        const __m256i indices =
            _mm256_or_si256(_mm256_and_si256(v, row_byte), _mm256_srli_epi16(u, 8));
        _mm_store_si128(reinterpret_cast<__m128i*>(&band[r][x]), Fetch(indices, texture));
        u = _mm256_add_epi16(u, row_step_u);
        v = _mm256_add_epi16(v, row_step_v);
      }
      chunk_u = _mm256_add_epi16(chunk_u, chunk_step_u);
      chunk_v = _mm256_add_epi16(chunk_v, chunk_step_v);
    }
    for (int r = 0; r < kBandRows; ++r) {
      for (int x = 0; x < kScreenWidth; x += 32, out += 32) {
        const __m256i texels = _mm256_load_si256(reinterpret_cast<const __m256i*>(&band[r][x]));
        const __m256i old_pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
        const __m256i keep_old = _mm256_cmpeq_epi8(texels, zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_blendv_epi8(texels, old_pixels, keep_old));
      }
    }
    band_start.u = static_cast<uint16_t>(band_start.u + kBandRows * steps.row_du);
    band_start.v = static_cast<uint16_t>(band_start.v + kBandRows * steps.row_dv);
  }
}

#endif
