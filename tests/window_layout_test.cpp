/*
 * Checks the arithmetic that fits the 320 x 200 screen into a window: where the picture goes, how
 * large the window opens, and how far the pixels are enlarged in whole steps before any filtering.
 * The functions are called with plain sizes and need no display. Tables hold the rounding and the
 * limits, and a small picture checks the enlarging itself.
 */
#include "host/backends/window/window_layout.h"

#include <gtest/gtest.h>

#include <vector>

struct LetterboxCase {
  Size output;
  Aspect aspect;
  Rect expected;
};

TEST(LetterboxRect, GivenWindowsOfManyShapes_WhenFitting_ThenTheAspectIsKeptAndCentred) {
  // The side that limits is kept whole, the other is rounded to the nearest pixel, and an odd
  // remainder leaves the smaller bar first. For 900 x 500 the width is 500 * 4 / 3 = 667 and the
  // left bar (900 - 667) / 2 = 116. kSquare keeps 320:200, so 640 x 480 gives 640 x 400.
  const LetterboxCase cases[] = {
      {{640, 480}, Aspect::kFourThree, {0, 0, 640, 480}},        // exact
      {{1280, 1024}, Aspect::kFourThree, {0, 32, 1280, 960}},    // bars above and below
      {{1920, 1080}, Aspect::kFourThree, {240, 0, 1440, 1080}},  // bars left and right
      {{900, 500}, Aspect::kFourThree, {116, 0, 667, 500}},      // 666.7 rounds up
      {{641, 481}, Aspect::kFourThree, {0, 0, 641, 481}},        // 480.75 rounds up
      {{1000, 100}, Aspect::kFourThree, {433, 0, 133, 100}},
      {{100, 1000}, Aspect::kFourThree, {0, 462, 100, 75}},
      {{640, 480}, Aspect::kSquare, {0, 40, 640, 400}},
      {{1920, 1080}, Aspect::kSquare, {96, 0, 1728, 1080}},
      {{0, 0}, Aspect::kFourThree, {0, 0, 0, 0}},
  };
  for (const LetterboxCase& c : cases) {
    const Rect box = LetterboxRect(c.output, c.aspect);
    EXPECT_EQ(box, c.expected) << c.output.width << " x " << c.output.height << " gave " << box.x
                               << "," << box.y << " " << box.width << " x " << box.height;
  }
}

// A `scale` of 0 asks for the automatic choice.
struct WindowSizeCase {
  Size usable;
  uint32_t scale;
  Aspect aspect;
  Size expected;
};

TEST(InitialWindowSize, GivenADesktop_WhenOpening_ThenTheLargestWholeScaleThatFitsIsTaken) {
  // At 4:3 one step is 320 x 240. For 1920 x 1050 the width allows 6 steps and the height 4, so
  // the window is 1280 x 960.
  const WindowSizeCase cases[] = {
      {{1280, 1024}, 0, Aspect::kFourThree, {1280, 960}},
      {{1920, 1050}, 0, Aspect::kFourThree, {1280, 960}},  // the height decides
      {{1366, 740}, 0, Aspect::kFourThree, {960, 720}},
      {{2560, 1400}, 0, Aspect::kFourThree, {1600, 1200}},
      {{1000, 2000}, 0, Aspect::kFourThree, {960, 720}},  // the width decides
      {{800, 600}, 0, Aspect::kFourThree, {640, 480}},    // never below 640 x 480
      {{0, 0}, 0, Aspect::kFourThree, {640, 480}},        // desktop size unknown
      {{1280, 1024}, 0, Aspect::kSquare, {1280, 800}},
      {{800, 600}, 0, Aspect::kSquare, {640, 400}},
      // --scale is taken as given, even below the smallest automatic size.
      {{1280, 1024}, 3, Aspect::kFourThree, {960, 720}},
      {{1280, 1024}, 1, Aspect::kFourThree, {320, 240}},
      {{800, 600}, 5, Aspect::kSquare, {1600, 1000}},
  };
  for (const WindowSizeCase& c : cases) {
    EXPECT_EQ(InitialWindowSize(c.usable, c.scale, c.aspect), c.expected)
        << c.usable.width << " x " << c.usable.height << ", scale " << c.scale;
  }
}

struct PrescaleCase {
  Size target;
  Size limit;
  Size expected;
};

TEST(PrescaledSize, GivenALetterbox_WhenPrescaling_ThenEachDirectionTakesTheWholeMultipleBelowIt) {
  // Width and height are divided separately: 1440 / 320 gives 4 and 1080 / 200 gives 5. A limit of
  // 0 x 0 sets no bound; 4096 allows 12 across and 20 down. Neither multiple falls below 1, even
  // if the limit is smaller than the screen.
  const PrescaleCase cases[] = {
      {{640, 480}, {0, 0}, {640, 400}},            // 2 x 2, the rest of the height is filtered
      {{1440, 1080}, {0, 0}, {1280, 1000}},        // 4 x 5
      {{1600, 1200}, {0, 0}, {1600, 1200}},        // 5 x 6: exactly 4:3, nothing left to filter
      {{300, 225}, {0, 0}, {320, 200}},            // smaller than the screen: 1 x 1
      {{5760, 4320}, {4096, 4096}, {3840, 4000}},  // the renderer's largest texture
      {{5760, 4320}, {100, 100}, {320, 200}},
  };
  for (const PrescaleCase& c : cases) {
    EXPECT_EQ(PrescaledSize(c.target, c.limit), c.expected)
        << c.target.width << " x " << c.target.height;
  }
}

TEST(ScaleNearest, GivenTwoByTwoPixels_WhenScaledThreeByTwo_ThenEachBecomesABlock) {
  const uint32_t pixels[4] = {1, 2, 3, 4};
  std::vector<uint32_t> out(6 * 4, 0);
  // The source is 2 x 2, the factors 3 across and 2 down, so `out` must already hold 6 * 4 pixels.
  ScaleNearest(pixels, 2, 2, 3, 2, out.data());
  const std::vector<uint32_t> expected = {
      1, 1, 1, 2, 2, 2,  //
      1, 1, 1, 2, 2, 2,  //
      3, 3, 3, 4, 4, 4,  //
      3, 3, 3, 4, 4, 4,
  };
  EXPECT_EQ(out, expected);
}
