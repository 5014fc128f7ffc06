// What the screen shows, as 32-bit colour: the one conversion every backend uses.
//
// ConvertScreen writes kScreenPixels pixels of 0x00RRGGBB for `screen` (its indices seen
// through its colours) into `out`, which must hold that many entries. It goes through the
// fastest conversion path this CPU runs, chosen at the first call. It cannot fail.
#ifndef ZIDURIZ_HOST_PRESENT_H
#define ZIDURIZ_HOST_PRESENT_H

#include <cstdint>

#include "host/backend.h"

void ConvertScreen(const Screen& screen, uint32_t* out);

// The ways of converting, slowest first, for tests and measurements: kScalar runs
// anywhere, kSse41 needs SSE4.1. ConvertScreenBy must be given a path that runs here.
enum class ConversionPath : uint8_t { kScalar, kSse41 };
inline constexpr ConversionPath kConversionPaths[] = {ConversionPath::kScalar,
                                                      ConversionPath::kSse41};
const char* ConversionPathName(ConversionPath path);
bool ConversionPathRuns(ConversionPath path);
void ConvertScreenBy(ConversionPath path, const Screen& screen, uint32_t* out);

#endif  // ZIDURIZ_HOST_PRESENT_H
