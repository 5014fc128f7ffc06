// Turning a fitted RGBA image (the texture's 256 x 199 or the screen's 320 x 200) into a
// picture: colour indices and a six-bit palette whose entries 1 to 255 cycle.
//
// Pixels with alpha below half become index 0, which the demonstration draws as
// see-through; every other pixel gets one of entries 1 to 255, and entry 0 holds the
// background. Two ways to choose the colours:
// - QuantiseColours: libimagequant picks at most 255 colours; they are rounded to six
//   bits first and the image is then mapped (and dithered) onto exactly those, so the
//   dithering works with the colours the screen will show.
// - MapLightness: each pixel's lightness, stretched over the image's range, picks one of
//   255 colours of a smooth cyclic gradient.
// MakePicture then orders the colours for cycling (palette_order.h) and lays them out, each
// pixel of the area at the byte of the picture it is shown from (AreaByte); bytes outside
// the area are 0.
// QuantiseColours returns one line when the quantiser fails, and throws std::bad_alloc when
// memory runs out. It runs the quantiser on one thread when the threads it would start
// cannot all be started (see quantise.cpp). Nothing else can fail.
#ifndef ZIDURIZ_PICTURE_QUANTISE_H
#define ZIDURIZ_PICTURE_QUANTISE_H

#include <string>
#include <vector>

#include "picture/image_decode.h"
#include "picture/picture.h"

inline constexpr int kSeeThrough = -1;

struct IndexedImage {
  std::vector<Levels> colours;  // at most 255, six-bit, in the order they were chosen
  std::vector<int> pixels;      // per pixel an index into `colours`, or kSeeThrough
};

// `dither` from 0 (none) to 1 (full error diffusion).
std::string QuantiseColours(const RgbaImage& screen, float dither, IndexedImage* image);

// The 255 gradient colours, in gradient order.
IndexedImage MapLightness(const RgbaImage& screen);

// `reorder`: put the colours in cycling order first (a gradient already is). `image` holds
// the pixels of `area`, row-major.
Picture MakePicture(const IndexedImage& image, bool reorder, const Levels& background, Area area);

#endif  // ZIDURIZ_PICTURE_QUANTISE_H
