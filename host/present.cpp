#include "host/present.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

using ConvertFunction = void(const uint8_t* pixels, const uint32_t* colours, uint32_t* out);

// Eight indices are read as one word and taken apart byte by byte in registers.
void ConvertScalar(const uint8_t* pixels, const uint32_t* colours, uint32_t* out) {
  for (int i = 0; i < kScreenPixels; i += 8) {
    uint64_t indices = 0;
    std::memcpy(&indices, pixels + i, sizeof indices);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k, indices >>= 8) out[i + k] = colours[indices & 0xFF];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Each colour is loaded straight into its lane of a vector, four to a 16-byte store, and
// the indices are taken apart two bytes at a time (the low and high byte of a register
// come free). The lookups are the cost: gathers would be shorter to write but are slower
// than these inserts on many CPUs.
[[gnu::target("sse4.1")]] void ConvertSse41(const uint8_t* pixels, const uint32_t* colours,
                                            uint32_t* out) {
  for (int i = 0; i < kScreenPixels; i += 8) {
    uint64_t indices = 0;
    std::memcpy(&indices, pixels + i, sizeof indices);
    uint32_t low = static_cast<uint32_t>(indices), high = static_cast<uint32_t>(indices >> 32);
    const auto colour = [colours](uint32_t index) { return static_cast<int>(colours[index]); };
    __m128i first = _mm_cvtsi32_si128(colour(low & 0xFF));
    __m128i second = _mm_cvtsi32_si128(colour(high & 0xFF));
    first = _mm_insert_epi32(first, colour((low >> 8) & 0xFF), 1);
    second = _mm_insert_epi32(second, colour((high >> 8) & 0xFF), 1);
    low >>= 16;
    high >>= 16;
    first = _mm_insert_epi32(first, colour(low & 0xFF), 2);
    second = _mm_insert_epi32(second, colour(high & 0xFF), 2);
    first = _mm_insert_epi32(first, colour(low >> 8), 3);
    second = _mm_insert_epi32(second, colour(high >> 8), 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), second);
  }
}
#endif

ConvertFunction* FunctionOf(ConversionPath path) {
#if defined(__x86_64__) || defined(__i386__)
  if (path == ConversionPath::kSse41) return ConvertSse41;
#endif
  (void)path;
  return ConvertScalar;
}

}  // namespace

const char* ConversionPathName(ConversionPath path) {
  return path == ConversionPath::kSse41 ? "sse4.1" : "scalar";
}

bool ConversionPathRuns(ConversionPath path) {
  if (path == ConversionPath::kScalar) return true;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1");
#else
  return false;
#endif
}

void ConvertPictureBy(ConversionPath path, const Picture& picture, uint32_t* out) {
  FunctionOf(path)(picture.pixels, picture.colours, out);
}

void ConvertPicture(const Picture& picture, uint32_t* out) {
  static ConvertFunction* const fastest =
      FunctionOf(ConversionPathRuns(ConversionPath::kSse41) ? ConversionPath::kSse41
                                                            : ConversionPath::kScalar);
  fastest(picture.pixels, picture.colours, out);
}
