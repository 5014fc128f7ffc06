// Choosing a fitted image's colours with no library of anyone else's: the quantiser that the
// web page runs (compiled into its WebAssembly beside the rest of the picture making), built
// natively too so that its pictures can be held to the page's and to QuantiseColours'.
//
// ReduceColours picks at most 255 colours for the opaque pixels (alpha at least half):
// boxes of the image's colours split where that lowers the squared error most, then refined
// by k-means over every pixel. The colours are rounded to six bits, as the adapter keeps
// them, and the image is then mapped onto exactly those colours as the screen shows them,
// with Floyd-Steinberg error diffusion scaled by `dither` (0 none, 1 full) along a serpentine
// path; see-through pixels (alpha below half) neither take nor pass on any error. The result
// is what QuantiseColours gives: colours in the order chosen, kSeeThrough where alpha is low.
// Every step is integer or IEEE arithmetic in a fixed order, so every build gives the same
// bytes. Nothing fails but memory (std::bad_alloc).
#ifndef ZIDURIZ_PICTURE_COLOUR_REDUCE_H
#define ZIDURIZ_PICTURE_COLOUR_REDUCE_H

#include "picture/image_decode.h"
#include "picture/quantise.h"

IndexedImage ReduceColours(const RgbaImage& area, float dither);

#endif  // ZIDURIZ_PICTURE_COLOUR_REDUCE_H
