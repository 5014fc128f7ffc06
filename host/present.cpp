#include "host/present.h"

#include <cstring>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "host/code_paths.h"
#include "toolbox/hot_code.h"

namespace {

using ConvertFunction = void(const uint8_t* pixels, const uint32_t* colours, uint32_t* out);

// Eight indices are read as one word and taken apart byte by byte in registers.
ZIDURIZ_HOT_FUNCTION void ConvertScalar(const uint8_t* pixels, const uint32_t* colours,
                                        uint32_t* out) {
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
ZIDURIZ_HOT_FUNCTION [[gnu::target("sse4.1")]] void ConvertSse41(const uint8_t* pixels,
                                                                 const uint32_t* colours,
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

// Indexed by ConversionPath.
constexpr CodePath<ConvertFunction> kPaths[] = {
    {"scalar", CpuFeature::kNone, ConvertScalar},
#if defined(__x86_64__) || defined(__i386__)
    {"sse4.1", CpuFeature::kSse41, ConvertSse41},
#else
    {"sse4.1", CpuFeature::kSse41, nullptr},
#endif
};
static_assert(std::size(kPaths) == std::size(kConversionPaths));

const CodePath<ConvertFunction>& PathOf(ConversionPath path) {
  return kPaths[static_cast<std::size_t>(path)];
}

}  // namespace

const char* ConversionPathName(ConversionPath path) {
  return PathOf(path).name;
}

bool ConversionPathRuns(ConversionPath path) {
  return PathRuns(PathOf(path));
}

void ConvertScreenBy(ConversionPath path, const Screen& screen, uint32_t* out) {
  PathOf(path).function(screen.pixels, screen.colours, out);
}

void ConvertScreen(const Screen& screen, uint32_t* out) {
  static ConvertFunction* const fastest = kPaths[FastestRunnable(kPaths)].function;
  fastest(screen.pixels, screen.colours, out);
}
