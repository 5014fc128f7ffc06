// Fitting an image to what the demonstration shows of it: the texture, 256 x 199 texels that
// are square on the screen, or the whole 320 x 200 picture as a monitor shows it, stretched
// to 4:3, so a picture pixel is 5/6 as wide as it is tall and a 640 x 480 image maps onto it
// exactly.
//
// FitToArea resamples with a Lanczos filter (three lobes, widened when shrinking) on
// premultiplied alpha, so that colours of transparent pixels never bleed into their
// neighbours. Cover fills the area and crops the longer side evenly; contain shows all of
// the image and leaves transparent bands; stretch ignores the image's shape. An image too
// thin to cover the centre of one pixel of the area still shows as one. The result is
// straight-alpha RGBA of the area's size. Nothing here can fail.
#ifndef ZIDURIZ_PICTURE_SCREEN_FIT_H
#define ZIDURIZ_PICTURE_SCREEN_FIT_H

#include "picture/image_decode.h"
#include "picture/picture.h"

enum class FitMode { kCover, kContain, kStretch };

// `image` must have at least one pixel.
RgbaImage FitToArea(const RgbaImage& image, FitMode mode, Area area);
inline RgbaImage FitToScreen(const RgbaImage& image, FitMode mode) {
  return FitToArea(image, mode, Area::kScreen);
}

#endif  // ZIDURIZ_PICTURE_SCREEN_FIT_H
