#include "palette/palette.h"

#include "host/host.h"

void SetDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  PortOut(kDacWriteIndexPort, index);
  PortOut(kDacDataPort, red);
  PortOut(kDacDataPort, green);
  PortOut(kDacDataPort, blue);
}

void SetPalette(Palette palette) {
  for (int k = 0; k < 256; ++k) {
    SetDacEntry(static_cast<uint8_t>(k), palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]);
  }
}

void RotatePalette(Palette& palette, uint8_t first, uint8_t last) {
  if (first == 0) first = 1;
  const uint8_t saved[3] = {palette[3 * last], palette[3 * last + 1], palette[3 * last + 2]};
  // Descending, so that every entry is read before it is overwritten.
  for (int i = last; i >= first; --i) {
    for (int c = 0; c < 3; ++c) palette[3 * i + c] = palette[3 * (i - 1) + c];
  }
  for (int c = 0; c < 3; ++c) palette[3 * first + c] = saved[c];
}

void FadeIn(Palette target) {
  Palette working{};
  bool done = false;
  while (!done) {
    done = true;
    for (int k = 0; k < 256; ++k) {
      bool arrived = true;
      for (int c = 3 * k; c < 3 * k + 3; ++c) {
        if (working[c] < target[c]) ++working[c];
        if (working[c] < target[c]) arrived = false;
      }
      if (!arrived) done = false;
    }
    WaitMs(kFadeStepMs);
    SetPalette(working);
  }
}

void FadeOut(Palette start) {
  Palette working = start;
  bool done = false;
  while (!done) {
    done = true;
    for (int k = 0; k < 256; ++k) {
      bool arrived = true;
      for (int c = 3 * k; c < 3 * k + 3; ++c) {
        if (working[c] > 0) --working[c];
        if (working[c] > 0) arrived = false;
      }
      if (!arrived) done = false;
    }
    WaitMs(kFadeStepMs);
    SetPalette(working);
  }
}
