// Ordering a picture's colours for colour cycling, which moves entries 1 to 255 one
// place each frame: neighbouring entries should be near in colour, so that the cycling
// flows instead of flickering.
//
// OrderForCycling finds a short closed path through the colours (the cycle joins entry
// 255 to entry 1): nearest neighbour from the darkest colour, then 2-opt. Distances are
// in Oklab, of the colours as the screen shows them. SpreadOverCycle lays the ordered
// colours over all 255 entries and blends the entries between them. Nothing here fails.
#ifndef ZIDURIZ_PICTURE_PALETTE_ORDER_H
#define ZIDURIZ_PICTURE_PALETTE_ORDER_H

#include <array>
#include <cstdint>
#include <vector>

#include "picture/picture.h"

inline constexpr int kCyclingEntries = 255;  // entries 1 to 255

struct Oklab {
  double l;  // lightness, 0 (black) to 1 (white)
  double a;
  double b;
};

Oklab ToOklab(uint8_t red, uint8_t green, uint8_t blue);  // eight-bit sRGB

// Between two palette colours (six-bit levels) as the screen shows them.
double ColourDistance(const Levels& first, const Levels& second);

// Mean distance between neighbours of a closed cycle of colours, last to first included.
double MeanNeighbourDistance(const std::vector<Levels>& cycle);

// A permutation of `colours` (at most 255) in cycling order, starting at the darkest.
std::vector<int> OrderForCycling(const std::vector<Levels>& colours);

struct CyclingEntries {
  std::array<Levels, kCyclingEntries> levels{};  // entries 1 to 255
  std::vector<int> entry_of;                     // palette entry (1..255) of each colour
};

// `cycle` (1 to 255 colours, in order) spread evenly over entries 1 to 255; the entries
// between two colours step from one towards the next.
CyclingEntries SpreadOverCycle(const std::vector<Levels>& cycle);

#endif  // ZIDURIZ_PICTURE_PALETTE_ORDER_H
