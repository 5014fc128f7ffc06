// The page's own quantiser, held to what a picture needs and to libimagequant's pictures.
#include "picture/colour_reduce.h"

#include <gtest/gtest.h>

#include <cmath>

#include "picture/palette_order.h"
#include "picture/screen_fit.h"
#include "picture/views.h"
#include "tests/support/picture_images.h"

namespace {

// The fixed seed makes the random generators draw the same picture in each run. The "!" forces 320
// x 200 whatever the shape of the source, and switching alpha off makes each pixel opaque.
RgbaImage Source(const char* generator, int seed) {
  const ScratchFolder scratch;
  const std::string path = scratch.path() + "/source.png";
  Convert({"-seed", std::to_string(seed), "-size", "640x480", generator, "-resize", "320x200!",
           "-alpha", "off", path});
  return LoadImage(path);
}

// The picture as the screen shows it, opaque.
RgbaImage Shown(const Picture& picture) {
  const std::array<uint32_t, 256> colours = ScreenPalette(picture);
  return MakeImage(kScreenWidth, kScreenHeight, [&](int x, int y, uint8_t* p) {
    // Each palette colour is packed as 0xRRGGBB, so the shifts by 16, 8 and 0 take out red, green
    // and blue.
    const uint32_t rgb = colours[picture.pixels[static_cast<std::size_t>(y * kScreenWidth + x)]];
    p[0] = static_cast<uint8_t>(rgb >> 16);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb);
    p[3] = 255;
  });
}

Picture ScreenPicture(const IndexedImage& indexed) {
  return MakePicture(indexed, true, {0, 0, 0}, Area::kScreen);
}

}  // namespace

TEST(ReduceColours, GivenAlphaOnBothSidesOfHalf_WhenReduced_ThenIndexZeroIsExactlyWhereAlphaIsLow) {
  RgbaImage image = Source("plasma:fractal", 11);
  const uint8_t alphas[] = {0, 1, 127, 128, 200, 255};
  // The six alphas change every 7 columns and every 5 rows. At x = 21, y = 0 the sum is 3, which
  // picks 128, the lowest alpha that must stay visible.
  for (std::size_t i = 0; i < image.rgba.size() / 4; ++i)
    image.rgba[4 * i + 3] = alphas[(i % kScreenWidth / 7 + i / kScreenWidth / 5) % 6];
  const IndexedImage indexed = ReduceColours(image, 1.0f);
  EXPECT_GT(indexed.colours.size(), 200u);
  // At most 255 colours may come back, because the screen picture keeps index 0 for see-through
  // pixels.
  EXPECT_LE(indexed.colours.size(), 255u);
  const Picture picture = ScreenPicture(indexed);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i)
    ASSERT_EQ(picture.pixels[i] == 0, image.rgba[4 * i + 3] < 128) << "pixel " << i;
  for (const Levels& levels : picture.palette) {
    for (const uint8_t level : levels) ASSERT_LE(level, 63);
  }
}

TEST(ReduceColours, GivenFewerThan256ExactSixBitColours_WhenReducedWithoutDither_ThenEachIsKept) {
  const RgbaImage image = MakeImage(kScreenWidth, kScreenHeight, [](int x, int y, uint8_t* p) {
    // Blocks of 16 x 10 give 20 a row and 400 in all, so each of the 200 colours appears twice.
    // Pixel (40, 25) is colour 2 * 20 + 2 = 42, with levels 42, 10 and 21.
    const int colour = ((y / 10) * 20 + x / 16) % 200;
    p[0] = EightBitLevel(static_cast<uint8_t>(colour % 64));
    p[1] = EightBitLevel(static_cast<uint8_t>(colour / 4));
    p[2] = EightBitLevel(static_cast<uint8_t>(63 - colour % 50));
    p[3] = 255;
  });
  const Picture picture = ScreenPicture(ReduceColours(image, 0.0f));
  // The ratio is infinite when there is no error at all, so one pixel that is off by one level
  // fails this.
  EXPECT_EQ(PsnrDecibels(image, Shown(picture)), INFINITY);
}

TEST(ReduceColours, GivenNoOpaquePixel_WhenReduced_ThenThereIsNoColourAndEveryPixelIsSeeThrough) {
  // 127 is the highest alpha that still counts as see-through.
  const RgbaImage image = MakeImage(16, 9, [](int, int, uint8_t* p) { p[3] = 127; });
  const IndexedImage indexed = ReduceColours(image, 1.0f);
  EXPECT_TRUE(indexed.colours.empty());
  EXPECT_EQ(indexed.pixels, std::vector<int>(16 * 9, kSeeThrough));
}

// What the quantiser is for: on the images the tool's tests use, the page's pictures are
// within 1 dB of libimagequant's, dithered or not.
TEST(ReduceColours, GivenOrdinaryImages_WhenReduced_ThenTheyAreWithinOneDecibelOfLibimagequant) {
  for (const char* generator : {"plasma:fractal", "logo:", "rose:", "granite:"}) {
    const RgbaImage original = Source(generator, 3);
    const RgbaImage fitted = FitToArea(original, FitMode::kStretch, Area::kScreen);
    for (const float dither : {1.0f, 0.0f}) {
      SCOPED_TRACE(std::string(generator) + " dither " + std::to_string(dither));
      IndexedImage theirs;
      ASSERT_EQ(QuantiseColours(fitted, dither, &theirs), "");
      // Both results are measured against the original through the same conversion to a screen
      // picture, so the difference comes from the choice of colours alone.
      const double library = PsnrDecibels(original, Shown(ScreenPicture(theirs)));
      const double own =
          PsnrDecibels(original, Shown(ScreenPicture(ReduceColours(fitted, dither))));
      RecordProperty(std::string("psnr ") + generator + (dither > 0 ? "" : " undithered"),
                     std::to_string(own) + " dB, libimagequant " + std::to_string(library) + " dB");
      EXPECT_GT(own, library - 1.0);
    }
  }
}
