/*
 * Checks the conversions between eight-bit and six-bit levels, and which picture pixels reach the
 * texture, by trying every input.
 */
#include "picture/picture.h"

#include <gtest/gtest.h>

#include <set>

TEST(SixBitLevel, GivenEveryEightBitValue_WhenConverted_ThenNoOtherLevelShowsNearer) {
  for (int value = 0; value < 256; ++value) {
    // The level is widened again before it is judged, so nearness is measured in what the screen
    // shows; a tie may go to either level.
    const int chosen = EightBitLevel(SixBitLevel(static_cast<uint8_t>(value)));
    for (int level = 0; level < 64; ++level) {
      const int other = EightBitLevel(static_cast<uint8_t>(level));
      EXPECT_LE(std::abs(chosen - value), std::abs(other - value))
          << "value " << value << ", level " << level;
    }
  }
}

TEST(SixBitLevel, GivenTheScreenColourOfEachLevel_WhenConverted_ThenTheLevelComesBack) {
  for (int level = 0; level < 64; ++level) {
    EXPECT_EQ(SixBitLevel(EightBitLevel(static_cast<uint8_t>(level))), level);
  }
}

TEST(ReachesTexture, GivenTheBytesTheTextureCopies_WhenAskedForEveryPixel_ThenExactlyThoseReachIt) {
  // Texture row r (1 to 199) is the 256 picture bytes from (r - 1) x 320 + 74.
  std::set<int> copied;
  for (int row = 1; row <= 199; ++row) {
    // As 74 + 255 is 329, the last 10 bytes of a texture row come from x 0 to 9 of the next
    // picture line.
    for (int column = 0; column < 256; ++column)
      copied.insert((row - 1) * kScreenWidth + 74 + column);
  }
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      EXPECT_EQ(ReachesTexture(x, y), copied.count(y * kScreenWidth + x) == 1) << x << ", " << y;
    }
  }
}
