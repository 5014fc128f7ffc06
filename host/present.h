// What the screen shows, as 32-bit colour: the one conversion every backend uses.
//
// ConvertPicture writes 320 x 200 pixels of 0x00RRGGBB for `picture` (its indices seen
// through its colours) into `out`, which must hold kScreenPixels entries. It cannot fail.
#ifndef ZIDURIZ_HOST_PRESENT_H
#define ZIDURIZ_HOST_PRESENT_H

#include <cstdint>

#include "host/backend.h"

void ConvertPicture(const Picture& picture, uint32_t* out);

#endif  // ZIDURIZ_HOST_PRESENT_H
