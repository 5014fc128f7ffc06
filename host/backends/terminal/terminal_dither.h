// Colours for terminals of 256 and of 16 colours, by ordered dithering that stays still:
// the threshold of a pixel comes from an 8 x 8 Bayer matrix laid on the terminal's own
// grid (the half-cell pixel's column and row on the terminal), never from the frame or
// the time, so a colour that stays put is drawn the same way every frame, and a picture
// fitted again after a resize keeps the pattern where the cells are.
//
// Use: after ScaleToCells, DitherCells(cells, layout, mode) turns each half-cell colour
// into a colour number: 16 to 255 of the xterm 256 colours (0 to 15 are left out there:
// every terminal theme paints them differently), or 0 to 15 of the 16 ANSI colours,
// taken to be xterm's own defaults (kXterm16Colours), since nothing better is known of
// them. Pure; nothing fails.
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_DITHER_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_DITHER_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/backends/terminal/terminal_screen.h"

// xterm's default 16 colours, 0x00RRGGBB: black, red3, green3, yellow3, blue2, magenta3,
// cyan3, gray90, gray50, red, green, yellow, #5c5cff, magenta, cyan, white.
inline constexpr std::array<uint32_t, 16> kXterm16Colours = {
    0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
    0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The 0x00RRGGBB an xterm 256-colour number stands for (16 to 255).
uint32_t Xterm256Colour(uint8_t number);

// Bayer threshold of the pixel at terminal pixel column x, row y: 0 to 63.
int BayerThreshold(int x, int y);

// One pixel, at terminal pixel column x (the cell's column) and row y (twice the cell's
// row, plus 1 for the lower half).
uint8_t DitherTo256(uint32_t rgb, int x, int y);
uint8_t DitherTo16(uint32_t rgb, int x, int y);

// Every cell of the layout, for kXterm256 or kXterm16 (kTrueColour leaves the cells alone).
void DitherCells(std::vector<Cell>& cells, const ScreenLayout& layout, ColourMode mode);

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_DITHER_H
