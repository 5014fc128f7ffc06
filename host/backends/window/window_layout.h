// Where the window puts the 320 x 200 screen: the window's first size, the letterbox that
// keeps the aspect in any window, and the sharp scaling (nearest-neighbour to a whole
// multiple first, so that only the last, smaller stretch is filtered).
//
// Plain arithmetic on sizes, kept apart from SDL so that it can be tested without a
// display. Nothing here fails; sizes of 0 or less give empty rectangles.
#ifndef ZIDURIZ_HOST_BACKENDS_WINDOW_LAYOUT_H
#define ZIDURIZ_HOST_BACKENDS_WINDOW_LAYOUT_H

#include <cstdint>

// How the 320 x 200 screen is shown: at 4:3 as a VGA monitor showed it (each pixel 1.2 times
// as tall as wide), or with square pixels.
enum class Aspect : uint8_t { kFourThree, kSquare };

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// The screen at scale 1: 320 x 240 at 4:3, 320 x 200 with square pixels.
Size AspectBase(Aspect aspect);

// `scale` times the base, or with scale 0 the largest whole multiple of it that fits in
// `usable` (the desktop less its panels), but never less than twice the base (640 x 480).
Size InitialWindowSize(Size usable, uint32_t scale, Aspect aspect);

// The largest rectangle of the aspect that fits in `output`, centred; the rest is black.
Rect LetterboxRect(Size output, Aspect aspect);

// The whole multiple of 320 x 200, in each direction on its own, that is the largest not
// above `target` (at least 1 x 1) and not above `limit` (a renderer's largest texture;
// 0 for no limit).
Size PrescaledSize(Size target, Size limit);

// The sharp 4:3 copy of a screenshot: 5 x 6 copies of each pixel, 1600 x 1200.
inline constexpr int kSharpCopyScaleX = 5;
inline constexpr int kSharpCopyScaleY = 6;

// Each of the width x height `pixels` becomes a block of scale_x x scale_y in `out`.
void ScaleNearest(const uint32_t* pixels, int width, int height, int scale_x, int scale_y,
                  uint32_t* out);

#endif  // ZIDURIZ_HOST_BACKENDS_WINDOW_LAYOUT_H
