// The palette procedures: writing the colour registers, cycling, fading.
//
// A Palette is 256 entries of (red, green, blue) levels, 768 bytes in entry order; its
// levels go to the adapter unchanged (it keeps their low six bits). SetPalette and the
// fades take their palette by value and write every register through SetDacEntry;
// RotatePalette changes the caller's palette. The fades wait 50 ms a step through
// WaitMs. Nothing here can fail.
#ifndef ZIDURIZ_PALETTE_PALETTE_H
#define ZIDURIZ_PALETTE_PALETTE_H

#include <array>
#include <cstdint>

using Palette = std::array<uint8_t, 768>;

inline constexpr uint16_t kFadeStepMs = 50;

// Colour register `index` := (red, green, blue): the index to port 3C8h, then the levels to 3C9h.
void SetDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);

// Registers 0 to 255 := entries 0 to 255 of `palette`.
void SetPalette(Palette palette);

// For first <= last: entries first..last-1 move up one place and the old entry `last`
// goes to `first`; other entries keep their levels. `first` 0 is taken as 1, since the
// rotation would otherwise read in front of the palette.
void RotatePalette(Palette& palette, uint8_t first, uint8_t last);

// From black up to `target`, one level a step; returns right after the write of `target`.
void FadeIn(Palette target);

// From `start` down to black, one level a step; returns right after the write of zeros.
void FadeOut(Palette start);

#endif  // ZIDURIZ_PALETTE_PALETTE_H
