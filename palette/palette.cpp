#include "palette/palette.h"

#include "host/host.h"
#include "toolbox/hot_code.h"

void SetDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  PortOut(kDacWriteIndexPort, index);
  PortOut(kDacDataPort, red);
  PortOut(kDacDataPort, green);
  PortOut(kDacDataPort, blue);
}

ZIDURIZ_HOT_FUNCTION void SetPalette(Palette palette) {
  for (int k = 0; k < 256; ++k) {
    SetDacEntry(static_cast<uint8_t>(k), palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]);
  }
}

ZIDURIZ_HOT_FUNCTION void RotatePalette(Palette& palette, uint8_t first, uint8_t last) {
  if (first == 0) first = 1;
  const uint8_t saved[3] = {palette[3 * last], palette[3 * last + 1], palette[3 * last + 2]};
  // Descending, so that every entry is read before it is overwritten.
  for (int i = last; i >= first; --i) {
    for (int c = 0; c < 3; ++c) palette[3 * i + c] = palette[3 * (i - 1) + c];
  }
  for (int c = 0; c < 3; ++c) palette[3 * first + c] = saved[c];
}

namespace {
// Both fades: every level moves one step toward its goal per step, until all have arrived.
// Each step updates the whole working palette, waits, then writes it; so the starting
// levels are never written and the last write holds the goal exactly.
void FadeTowards(Palette working, const Palette& goal) {
  bool done = false;
  while (!done) {
    done = true;
    for (std::size_t i = 0; i < working.size(); ++i) {
      if (working[i] < goal[i]) {
        ++working[i];
      } else if (working[i] > goal[i]) {
        --working[i];
      }
      if (working[i] != goal[i]) done = false;
    }
    WaitMs(kFadeStepMs);
    SetPalette(working);
  }
}
}  // namespace

void FadeIn(Palette target) {
  FadeTowards(Palette{}, target);
}

void FadeOut(Palette start) {
  FadeTowards(start, Palette{});
}
