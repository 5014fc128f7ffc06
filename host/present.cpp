#include "host/present.h"

void ConvertPicture(const Picture& picture, uint32_t* out) {
  const uint8_t* pixels = picture.pixels;
  const uint32_t* colours = picture.colours;
  for (int i = 0; i < kScreenPixels; ++i) out[i] = colours[pixels[i]];
}
