// Ordered dithering to 256 and to 16 colours: colours the palette has stay themselves, a
// flat area comes out at its colour on average, and the pattern belongs to the
// terminal's grid, not to the picture, so it does not move when the picture does.
#include "host/backends/terminal/terminal_dither.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace {

uint32_t Channel(uint32_t rgb, int shift) {
  return rgb >> shift & 0xFF;
}

// The mean of the colours an 8 x 8 tile of `rgb` comes out as.
std::array<double, 3> TileMean(uint32_t rgb, uint8_t (*dither)(uint32_t, int, int),
                               const uint32_t* (*colour_of)(uint8_t)) {
  std::array<double, 3> sum{};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint32_t shown = *colour_of(dither(rgb, x, y));
      for (int c = 0; c < 3; ++c) sum[c] += Channel(shown, 16 - 8 * c) / 64.0;
    }
  }
  return sum;
}

const uint32_t* Of256(uint8_t number) {
  static uint32_t colour;
  colour = Xterm256Colour(number);
  return &colour;
}
const uint32_t* Of16(uint8_t number) {
  return &kXterm16Colours[number];
}

TEST(BayerThreshold, GivenAnEightByEightTile_WhenRead_ThenEachThresholdComesOnceAndTheTileRepeats) {
  std::set<int> seen;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      seen.insert(BayerThreshold(x, y));
      EXPECT_EQ(BayerThreshold(x, y), BayerThreshold(x + 8, y + 16));
    }
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 63);
  // Neighbours differ by much: the pattern is fine-grained, not a gradient.
  EXPECT_EQ(BayerThreshold(0, 0), 0);
  EXPECT_EQ(BayerThreshold(1, 1), 16);
  EXPECT_EQ(BayerThreshold(1, 0), 32);
}

TEST(DitherTo256, GivenColoursOfThePalette_WhenDithered_ThenEveryPixelIsThatColour) {
  for (int number = 16; number < 256; ++number) {
    const uint32_t rgb = Xterm256Colour(static_cast<uint8_t>(number));
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(Xterm256Colour(DitherTo256(rgb, x, y)), rgb) << number;
      }
    }
  }
}

TEST(DitherTo256, GivenColoursBetweenThePalettes_WhenATileIsDithered_ThenItsMeanIsTheColour) {
  for (const uint32_t rgb : {0x336699u, 0x808080u, 0x0A0A0Au, 0xF0E0D0u, 0x12C853u, 0xFFFF01u}) {
    const std::array<double, 3> mean = TileMean(rgb, DitherTo256, Of256);
    for (int c = 0; c < 3; ++c) {
      // Within a 64th of the largest step of the cube (95), and a little rounding.
      EXPECT_NEAR(mean[c], Channel(rgb, 16 - 8 * c), 2.0) << std::hex << rgb << " channel " << c;
    }
  }
}

TEST(DitherTo16, GivenTheSixteenColours_WhenDithered_ThenEveryPixelIsThatColour) {
  for (int number = 0; number < 16; ++number) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) EXPECT_EQ(DitherTo16(kXterm16Colours[number], x, y), number);
    }
  }
}

TEST(DitherTo16, GivenColoursBetweenThem_WhenATileIsDithered_ThenItsMeanIsNearTheColour) {
  // Greys, and colours on the way between two of the 16: a mix of two reaches them.
  for (const uint32_t rgb : {0x404040u, 0xA0A0A0u, 0xF2F2F2u, 0x660000u, 0x00E6E6u, 0x6666CDu}) {
    const std::array<double, 3> mean = TileMean(rgb, DitherTo16, Of16);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(mean[c], Channel(rgb, 16 - 8 * c), 12.0) << std::hex << rgb << " channel " << c;
    }
  }
}

TEST(DitherCells, GivenThePictureMoved_WhenDithered_ThenEachTerminalCellKeepsItsPattern) {
  // A flat colour in two layouts, the second three columns right and one row down: where
  // they overlap on the terminal, the cells are drawn alike.
  const uint32_t rgb = 0x5A7FB0;
  ScreenLayout here{40, 20, 0, 0, 20, 10};
  ScreenLayout there{40, 20, 3, 1, 20, 10};
  for (const ColourMode palette : {ColourMode::kXterm256, ColourMode::kXterm16}) {
    std::vector<Cell> a(200, Cell{rgb, rgb}), b(200, Cell{rgb, rgb});
    DitherCells(a, here, palette);
    DitherCells(b, there, palette);
    std::set<uint32_t> used;
    for (int row = 1; row < 10; ++row) {
      for (int column = 3; column < 20; ++column) {
        const Cell& in_a = a[row * 20 + column];
        const Cell& in_b = b[(row - 1) * 20 + column - 3];
        EXPECT_EQ(in_a, in_b) << "terminal cell " << column << ", " << row;
        used.insert(in_a.top);
        used.insert(in_a.bottom);
      }
    }
    EXPECT_GE(used.size(), 2u) << "a colour between the palette's is mixed from two";
  }
}

}  // namespace
