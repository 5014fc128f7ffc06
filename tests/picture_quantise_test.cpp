/*
 * Follows a screen-sized RGBA image to a finished picture: QuantiseColours or MapLightness makes
 * an IndexedImage, and MakePicture turns that into a palette and one index per pixel. Index 0 is
 * kept for see-through pixels and its entry holds the background, so tests of the colour cycle
 * look at entries 1 to 255 alone. Most inputs are synthetic, with colours that six-bit levels hold
 * exactly, so results can be compared without a tolerance.
 */
#include "picture/quantise.h"

#include <gtest/gtest.h>

#include <set>

#include "picture/palette_order.h"
#include "picture/screen_fit.h"
#include "tests/support/picture_images.h"
#include "tests/support/run_program.h"

namespace {

// A plasma from ImageMagick's own generator, fitted: many colours, smooth and noisy parts.
RgbaImage Plasma() {
  const ScratchFolder scratch;
  const std::string path = scratch.path() + "/plasma.png";
  // The fixed seed makes each call give the same image, so tests that call this separately work on
  // the same colours.
  Convert({"-seed", "11", "-size", "640x480", "plasma:fractal", path});
  return FitToScreen(LoadImage(path), FitMode::kCover);
}

std::size_t At(int x, int y) {
  return static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x);
}

// Colours whose six-bit levels are exact, one per 16 x 10 block; some blocks see-through.
RgbaImage Blocks(int colours) {
  return MakeImage(kScreenWidth, kScreenHeight, [=](int x, int y, uint8_t* p) {
    // 20 blocks across and 20 down make 400, so with 200 colours each colour has two blocks,
    // number c and c + 200.
    const int block = (y / 10) * 20 + x / 16;
    const int colour = block % colours;
    // Red and green alone tell the colours apart: two that share colour / 4 differ by at most 3,
    // so their colour % 64 differs.
    p[0] = EightBitLevel(static_cast<uint8_t>(colour % 64));
    p[1] = EightBitLevel(static_cast<uint8_t>(colour / 4));
    p[2] = EightBitLevel(static_cast<uint8_t>(63 - colour % 50));
    // As 200 % 7 is 4, the two blocks of a colour are never both see-through, and each of 200
    // colours is seen somewhere.
    p[3] = block % 7 == 3 ? 40 : 255;
  });
}

std::vector<Levels> CyclingPalette(const Picture& picture) {
  return std::vector<Levels>(picture.palette.begin() + 1, picture.palette.end());
}

}  // namespace

TEST(MakePicture,
     GivenAlphaOnBothSidesOfHalf_WhenMadeInEitherMode_ThenIndexZeroIsExactlyWhereAlphaIsLow) {
  RgbaImage screen = Plasma();
  // 127 and 128 stand on the two sides of the limit: the first must become index 0, the second
  // must not.
  const uint8_t alphas[] = {0, 1, 127, 128, 200, 255};
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x)
      screen.rgba[At(x, y) * 4 + 3] = alphas[(x / 7 + y / 5) % 6];
  }
  for (const bool gradient : {false, true}) {
    SCOPED_TRACE(gradient ? "gradient" : "colours");
    IndexedImage indexed;
    if (gradient) {
      indexed = MapLightness(screen);
    } else {
      ASSERT_EQ(QuantiseColours(screen, 1.0f, &indexed), "");
    }
    EXPECT_LE(indexed.colours.size(), 255u);
    // The second argument is true for the result of QuantiseColours and false for that of
    // MapLightness, here and in the tests below.
    const Picture picture = MakePicture(indexed, !gradient, {0, 0, 0}, Area::kScreen);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      ASSERT_EQ(picture.pixels[i] == 0, screen.rgba[4 * i + 3] < 128) << "pixel " << i;
    }
    for (const Levels& levels : picture.palette) {
      for (const uint8_t level : levels) ASSERT_LE(level, 63);
    }
  }
}

TEST(MakePicture,
     GivenFewerThan256ExactSixBitColours_WhenQuantisedWithoutDither_ThenTheScreenShowsThemExactly) {
  const RgbaImage screen = Blocks(200);
  IndexedImage indexed;
  // No dithering here: it would mix other colours into the flat blocks and the exact comparison
  // would fail.
  ASSERT_EQ(QuantiseColours(screen, 0.0f, &indexed), "");
  const Picture picture = MakePicture(indexed, true, {1, 2, 3}, Area::kScreen);
  EXPECT_EQ(picture.palette[0], (Levels{1, 2, 3}));
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const uint8_t* p = &screen.rgba[At(x, y) * 4];
      // A see-through pixel shows the background, not the colour stored under its alpha.
      if (p[3] < 128) continue;
      const Levels& shown = picture.palette[picture.pixels[At(x, y)]];
      ASSERT_EQ(shown, (Levels{SixBitLevel(p[0]), SixBitLevel(p[1]), SixBitLevel(p[2])}))
          << x << ", " << y;
    }
  }
}

TEST(MakePicture,
     GivenARichImage_WhenQuantised_ThenNeighbouringEntriesAreFarNearerThanInTheQuantisersOrder) {
  IndexedImage indexed;
  ASSERT_EQ(QuantiseColours(Plasma(), 1.0f, &indexed), "");
  // With few colours the cycle is filled with blends, which would shorten the steps whatever the
  // order; this makes sure that the ordering is what gets measured.
  ASSERT_GT(indexed.colours.size(), 200u);
  const Picture picture = MakePicture(indexed, true, {0, 0, 0}, Area::kScreen);
  const double quantiser = MeanNeighbourDistance(indexed.colours);
  const double ordered = MeanNeighbourDistance(CyclingPalette(picture));
  EXPECT_LT(ordered, 0.35 * quantiser)
      << "ordered " << ordered << ", quantiser's order " << quantiser;
}

TEST(MakePicture, GivenThreeColours_WhenMade_ThenTheyAreSpreadOverTheCycleAndTheirPixelsKeepThem) {
  const Levels colours[] = {{63, 0, 0}, {0, 63, 0}, {0, 0, 63}};
  const RgbaImage screen = MakeImage(kScreenWidth, kScreenHeight, [&](int x, int, uint8_t* p) {
    // Three vertical bands: x 0 to 106, 107 to 213 and 214 to 319.
    const Levels& levels = colours[x * 3 / kScreenWidth];
    for (std::size_t c = 0; c < 3; ++c) p[c] = EightBitLevel(levels[c]);
    p[3] = 255;
  });
  IndexedImage indexed;
  ASSERT_EQ(QuantiseColours(screen, 1.0f, &indexed), "");
  const Picture picture = MakePicture(indexed, true, {0, 0, 0}, Area::kScreen);
  std::set<int> used(picture.pixels.begin(), picture.pixels.end());
  // The blends fill the palette only; no pixel may use one, even with full dithering.
  EXPECT_EQ(used.size(), 3u);
  for (int x = 0; x < kScreenWidth; ++x)
    EXPECT_EQ(picture.palette[picture.pixels[At(x, 100)]], colours[x * 3 / kScreenWidth]);
  EXPECT_LT(MeanNeighbourDistance(CyclingPalette(picture)), 0.02);  // blends, not jumps
}

TEST(MakePicture, GivenDitherLevels_WhenQuantised_ThenDitheringChangesTheResult) {
  const RgbaImage screen = Plasma();
  IndexedImage plain;
  IndexedImage dithered;
  ASSERT_EQ(QuantiseColours(screen, 0.0f, &plain), "");
  ASSERT_EQ(QuantiseColours(screen, 1.0f, &dithered), "");
  const Picture plain_picture = MakePicture(plain, true, {0, 0, 0}, Area::kScreen);
  const Picture dithered_picture = MakePicture(dithered, true, {0, 0, 0}, Area::kScreen);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < plain_picture.pixels.size(); ++i) {
    // The colours are compared rather than the indices, since the two pictures have palettes of
    // their own.
    differing += plain_picture.palette[plain_picture.pixels[i]] !=
                 dithered_picture.palette[dithered_picture.pixels[i]];
  }
  // At least a twentieth of the 64000 pixels, 3200, must be exceeded.
  EXPECT_GT(differing, plain_picture.pixels.size() / 20);
}

TEST(MakePicture,
     GivenAGreyRamp_WhenMappedByLightness_ThenEntriesRiseAcrossTheWholeCycleAndItCloses) {
  const RgbaImage ramp = MakeImage(kScreenWidth, kScreenHeight, [](int x, int, uint8_t* p) {
    // The greys run from 40 at the left to 220 at the right, so reaching entries 1 and 255 shows
    // that the image's own range is stretched over the cycle.
    std::fill_n(p, 3, static_cast<uint8_t>(40 + x * 180 / (kScreenWidth - 1)));
    p[3] = 255;
  });
  const Picture picture = MakePicture(MapLightness(ramp), false, {0, 0, 0}, Area::kScreen);
  EXPECT_EQ(picture.pixels[At(0, 50)], 1);
  EXPECT_EQ(picture.pixels[At(kScreenWidth - 1, 50)], 255);
  for (int x = 1; x < kScreenWidth; ++x)
    ASSERT_GE(picture.pixels[At(x, 50)], picture.pixels[At(x - 1, 50)]);
  // A smooth cycle: no step between neighbours, 255 back to 1 included, is large.
  const std::vector<Levels> cycle = CyclingPalette(picture);
  // The darkest column has entry 1 and the lightest entry 255, yet these two must be close in
  // colour, so the palette cannot simply run from dark to light.
  for (std::size_t e = 0; e < cycle.size(); ++e) {
    ASSERT_LT(ColourDistance(cycle[e], cycle[(e + 1) % cycle.size()]), 0.03) << "entry " << e + 1;
  }
}

TEST(MakePicture,
     GivenNothingOpaque_WhenMade_ThenEveryPixelIsSeeThroughAndTheBackgroundFillsThePalette) {
  const RgbaImage clear =
      MakeImage(kScreenWidth, kScreenHeight, [](int, int, uint8_t* p) { std::fill_n(p, 4, 0); });
  IndexedImage indexed;
  ASSERT_EQ(QuantiseColours(clear, 1.0f, &indexed), "");
  const Picture picture = MakePicture(indexed, true, {5, 6, 7}, Area::kScreen);
  EXPECT_EQ(std::set<uint8_t>(picture.pixels.begin(), picture.pixels.end()), std::set<uint8_t>{0});
  for (const Levels& levels : picture.palette) EXPECT_EQ(levels, (Levels{5, 6, 7}));
}
