// Fitting an image to the 320 x 200 picture as a monitor shows it: stretched to 4:3, so a
// picture pixel is 5/6 as wide as it is tall and a 640 x 480 image maps onto it exactly.
//
// FitToScreen resamples with a Lanczos filter (three lobes, widened when shrinking) on
// premultiplied alpha, so that colours of transparent pixels never bleed into their
// neighbours. Cover fills the screen and crops the longer side evenly; contain shows all
// of the image and leaves transparent bands; stretch ignores the image's shape. The
// result is straight-alpha RGBA, 320 x 200. Nothing here can fail.
#ifndef ZIDURIZ_PICTURE_SCREEN_FIT_H
#define ZIDURIZ_PICTURE_SCREEN_FIT_H

#include "picture/image_decode.h"

enum class FitMode { kCover, kContain, kStretch };

// `image` must have at least one pixel.
RgbaImage FitToScreen(const RgbaImage& image, FitMode mode);

#endif  // ZIDURIZ_PICTURE_SCREEN_FIT_H
