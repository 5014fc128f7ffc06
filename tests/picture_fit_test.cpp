#include "picture/screen_fit.h"

#include <gtest/gtest.h>

#include "picture/picture.h"
#include "tests/support/picture_images.h"

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;

void SetRgb(uint32_t rgb, uint8_t alpha, uint8_t* p) {
  p[0] = static_cast<uint8_t>(rgb >> 16);
  p[1] = static_cast<uint8_t>(rgb >> 8);
  p[2] = static_cast<uint8_t>(rgb);
  p[3] = alpha;
}

uint8_t Alpha(const RgbaImage& image, int x, int y) {
  return image.rgba[(static_cast<std::size_t>(y) * 320 + x) * 4 + 3];
}

// Columns [x0, x1) and rows [y0, y1) of the screen are all `rgb`, opaque.
void ExpectArea(const RgbaImage& screen, int x0, int x1, int y0, int y1, uint32_t rgb) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      ASSERT_EQ(PixelRgb(screen, x, y), rgb) << x << ", " << y;
      ASSERT_EQ(Alpha(screen, x, y), 255) << x << ", " << y;
    }
  }
}

void ExpectTransparent(const RgbaImage& screen, int x0, int x1, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) ASSERT_EQ(Alpha(screen, x, y), 0) << x << ", " << y;
  }
}

}  // namespace

TEST(FitToScreen, GivenA320By200ImageStretched_WhenFitted_ThenEveryPixelIsUnchanged) {
  const RgbaImage image = MakeImage(320, 200, [](int x, int y, uint8_t* p) {
    SetRgb(static_cast<uint32_t>((x * 7919 + y * 104729) % 0x1000000), 255, p);
  });
  EXPECT_EQ(FitToScreen(image, FitMode::kStretch).rgba, image.rgba);
}

TEST(FitToScreen, GivenA640By480Image_WhenFittedInEachMode_ThenItFillsTheScreenTheSameWay) {
  // Red on the left half, blue on the right: 4:3 maps onto the screen whole.
  const RgbaImage image =
      MakeImage(640, 480, [](int x, int, uint8_t* p) { SetRgb(x < 320 ? kRed : kBlue, 255, p); });
  const RgbaImage cover = FitToScreen(image, FitMode::kCover);
  ExpectArea(cover, 0, 156, 0, 200, kRed);
  ExpectArea(cover, 164, 320, 0, 200, kBlue);
  EXPECT_EQ(FitToScreen(image, FitMode::kContain).rgba, cover.rgba);
  EXPECT_EQ(FitToScreen(image, FitMode::kStretch).rgba, cover.rgba);
}

TEST(FitToScreen, GivenImagesWiderAndTallerThan4To3_WhenCovered_ThenTheLongerSideIsCroppedEvenly) {
  // 16:9, whose 4:3 middle is red: 200 columns on each side are cut off.
  const RgbaImage wide = MakeImage(1600, 900, [](int x, int, uint8_t* p) {
    SetRgb(x < 200 || x >= 1400 ? kGreen : kRed, 255, p);
  });
  ExpectArea(FitToScreen(wide, FitMode::kCover), 4, 316, 0, 200, kRed);
  // 3:4, whose middle 300 rows of 400 are red.
  const RgbaImage tall = MakeImage(
      300, 400, [](int, int y, uint8_t* p) { SetRgb(y < 87 || y >= 313 ? kGreen : kRed, 255, p); });
  const RgbaImage covered = FitToScreen(tall, FitMode::kCover);
  ExpectArea(covered, 0, 320, 2, 198, kRed);
}

TEST(FitToScreen, GivenImagesWiderAndTallerThan4To3_WhenContained_ThenTheRestIsTransparentBands) {
  // 2:1 shows as 4 x 2 on a 4 x 3 screen: a band of a sixth of the height above and below.
  const RgbaImage wide = MakeImage(800, 400, [](int, int, uint8_t* p) { SetRgb(kBlue, 255, p); });
  const RgbaImage contained = FitToScreen(wide, FitMode::kContain);
  ExpectTransparent(contained, 0, 320, 0, 33);
  ExpectArea(contained, 0, 320, 34, 166, kBlue);
  ExpectTransparent(contained, 0, 320, 167, 200);
  // 1:1 shows as 3 x 3: bands of an eighth of the width at each side.
  const RgbaImage square = MakeImage(500, 500, [](int, int, uint8_t* p) { SetRgb(kBlue, 255, p); });
  const RgbaImage boxed = FitToScreen(square, FitMode::kContain);
  ExpectTransparent(boxed, 0, 40, 0, 200);
  ExpectArea(boxed, 40, 280, 0, 200, kBlue);
  ExpectTransparent(boxed, 280, 320, 0, 200);
}

TEST(FitToScreen, GivenAnImageOfAnotherShape_WhenStretched_ThenAllOfItFillsTheScreen) {
  const RgbaImage image = MakeImage(100, 300, [](int x, int y, uint8_t* p) {
    SetRgb(y < 150 ? (x < 50 ? kRed : kBlue) : kGreen, 255, p);
  });
  const RgbaImage screen = FitToScreen(image, FitMode::kStretch);
  ExpectArea(screen, 0, 150, 0, 96, kRed);
  ExpectArea(screen, 170, 320, 0, 96, kBlue);
  ExpectArea(screen, 0, 320, 104, 200, kGreen);
}

TEST(FitToScreen,
     GivenTransparentPixelsOfAnotherColourBesideOpaqueOnes_WhenShrunk_ThenTheirColourDoesNotBleed) {
  // The transparent half carries green that nobody sees; filtering it in would tint the edge.
  const RgbaImage image = MakeImage(1280, 960, [](int x, int, uint8_t* p) {
    SetRgb(x < 640 ? kGreen : kRed, x < 640 ? 0 : 255, p);
  });
  const RgbaImage screen = FitToScreen(image, FitMode::kCover);
  for (int x = 150; x < 170; ++x) {
    if (Alpha(screen, x, 100) == 0) continue;
    EXPECT_EQ(PixelRgb(screen, x, 100) & 0x00FF00, 0u) << "column " << x;
  }
  ExpectTransparent(screen, 0, 155, 0, 200);
  ExpectArea(screen, 165, 320, 0, 200, kRed);
}

TEST(FitToScreen, GivenLongThinImagesEitherWay_WhenStretched_ThenTheirThirdsFillThirdsOfTheScreen) {
  // Each is filtered in the order that suits it: down first for the tall one, across
  // first for the wide one; both orders must give the same kind of result.
  const uint32_t thirds[] = {kRed, kGreen, kBlue};
  const RgbaImage tall =
      MakeImage(90, 60000, [&](int x, int, uint8_t* p) { SetRgb(thirds[x / 30], 255, p); });
  const RgbaImage wide =
      MakeImage(60000, 90, [&](int, int y, uint8_t* p) { SetRgb(thirds[y / 30], 255, p); });
  const RgbaImage from_tall = FitToScreen(tall, FitMode::kStretch);
  const RgbaImage from_wide = FitToScreen(wide, FitMode::kStretch);
  for (int third = 0; third < 3; ++third) {
    ExpectArea(from_tall, third * 107 + 12, third * 107 + 95, 0, 200, thirds[third]);
    ExpectArea(from_wide, 0, 320, third * 67 + 8, third * 67 + 59, thirds[third]);
  }
}

TEST(FitToScreen,
     GivenImagesThinnerThanOnePixel_WhenFittedInEachModeAndArea_ThenTheyShowInTheirColour) {
  // Contained, each of these covers less than one pixel of the area across: once it fell
  // between two pixel centres and left no pixel to read from at all.
  struct Case {
    int width;
    int height;
  };
  const Case cases[] = {{1, 260}, {260, 1}, {1000, 2}, {2, 1000}, {5000, 3}, {1, 1}, {65535, 1}};
  for (const Case& test : cases) {
    const RgbaImage image =
        MakeImage(test.width, test.height, [](int, int, uint8_t* p) { SetRgb(kRed, 255, p); });
    for (const Area area : {Area::kTexture, Area::kScreen}) {
      for (const FitMode mode : {FitMode::kCover, FitMode::kContain, FitMode::kStretch}) {
        SCOPED_TRACE(std::to_string(test.width) + " x " + std::to_string(test.height) + ", mode " +
                     std::to_string(static_cast<int>(mode)) +
                     (area == Area::kTexture ? ", texture" : ", screen"));
        const RgbaImage fitted = FitToArea(image, mode, area);
        const int width = AreaWidth(area);
        const int height = AreaHeight(area);
        ASSERT_EQ(fitted.rgba.size(), std::size_t{4} * static_cast<std::size_t>(width * height));
        // The middle of the area is the middle of the image in every mode.
        EXPECT_EQ(PixelRgb(fitted, width / 2, height / 2), kRed);
        EXPECT_EQ(fitted.rgba[4 * static_cast<std::size_t>(height / 2 * width + width / 2) + 3],
                  255);
        if (mode != FitMode::kContain || test.width == test.height) continue;
        // Contained, what is beside the sliver is see-through.
        const bool tall = test.width < test.height;
        for (int i = 0; i < (tall ? width : height) / 2 - 8; ++i) {
          const std::size_t pixel = tall ? static_cast<std::size_t>(height / 2 * width + i)
                                         : static_cast<std::size_t>(i * width + width / 2);
          ASSERT_EQ(fitted.rgba[4 * pixel + 3], 0) << i;
        }
      }
    }
  }
}

namespace {

uint8_t AlphaAt(const RgbaImage& image, int x, int y) {
  return image.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                     static_cast<std::size_t>(x)) *
                        4 +
                    3];
}

}  // namespace

TEST(FitToArea, GivenTheTexture_WhenImagesAreFitted_ThenItIs256By199WithSquareTexels) {
  // The texture's own size, stretched: unchanged.
  const RgbaImage card = MakeImage(256, 199, [](int x, int y, uint8_t* p) {
    SetRgb(static_cast<uint32_t>((x * 7919 + y * 104729) % 0x1000000), 255, p);
  });
  EXPECT_EQ(FitToArea(card, FitMode::kStretch, Area::kTexture).rgba, card.rgba);

  // A square, contained: 199 texels wide in the middle, as the rotozoom shows texels square
  // (on the 4:3 screen it would be 166 pixels of 320 wide).
  const RgbaImage square = MakeImage(500, 500, [](int, int, uint8_t* p) { SetRgb(kBlue, 255, p); });
  const RgbaImage boxed = FitToArea(square, FitMode::kContain, Area::kTexture);
  ASSERT_EQ(boxed.width, 256);
  ASSERT_EQ(boxed.height, 199);
  int opaque_columns = 0;
  for (int x = 0; x < 256; ++x) opaque_columns += AlphaAt(boxed, x, 100) == 255 ? 1 : 0;
  EXPECT_NEAR(opaque_columns, 199, 1);
  EXPECT_EQ(AlphaAt(boxed, 20, 100), 0);
  EXPECT_EQ(AlphaAt(boxed, 235, 100), 0);
  EXPECT_EQ(PixelRgb(boxed, 128, 100), kBlue);

  // 4:3 is a little wider than the texture: covered, 11 of the 640 columns on each side are
  // cut off, and the bands of 4 at its edges are not seen.
  const RgbaImage wide = MakeImage(
      640, 480, [](int x, int, uint8_t* p) { SetRgb(x < 4 || x >= 636 ? kGreen : kRed, 255, p); });
  const RgbaImage covered = FitToArea(wide, FitMode::kCover, Area::kTexture);
  for (int y = 0; y < 199; ++y) {
    for (int x = 0; x < 256; ++x) ASSERT_EQ(PixelRgb(covered, x, y), kRed) << x << ", " << y;
  }
}
