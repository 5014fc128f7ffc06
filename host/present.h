// What the screen shows, as 32-bit colour: the one conversion every backend uses.
//
// ConvertPicture writes 320 x 200 pixels of 0x00RRGGBB for `picture` (its indices seen
// through its colours) into `out`, which must hold kScreenPixels entries. It goes through
// the fastest conversion path this CPU runs, chosen at the first call. It cannot fail.
#ifndef ZIDURIZ_HOST_PRESENT_H
#define ZIDURIZ_HOST_PRESENT_H

#include <cstdint>

#include "host/backend.h"

void ConvertPicture(const Picture& picture, uint32_t* out);

// The ways of converting, for tests and measurements: kScalar runs anywhere, kSse41 needs
// SSE4.1. ConvertPictureBy must be given a path that runs here.
enum class ConversionPath : uint8_t { kScalar, kSse41 };
inline constexpr ConversionPath kConversionPaths[] = {ConversionPath::kScalar,
                                                      ConversionPath::kSse41};
const char* ConversionPathName(ConversionPath path);
bool ConversionPathRuns(ConversionPath path);
void ConvertPictureBy(ConversionPath path, const Picture& picture, uint32_t* out);

#endif  // ZIDURIZ_HOST_PRESENT_H
