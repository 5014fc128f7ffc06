// The rotation tables, the per-frame steps and the plain renderer.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "rotozoom/rotozoom.h"

namespace {

class RotozoomTest : public ::testing::Test {
 protected:
  // The tables are global: they are filled once, before the suite's first test, and the tests only
  // read them.
  static void SetUpTestSuite() { BuildRotationTables(); }
};

// An index counts 1/256 turns. Entry 16 is 22.5 degrees: 256 x sin is 97.97, held as 98. Whatever
// the names say, RowSin holds 307.2 x cos (entry 0 is 307) and RowCos holds 307.2 x -sin (entry 64
// is -307).
TEST_F(RotozoomTest, GivenTheTellingAngles_WhenTablesAreBuilt_ThenTheyHoldTheKnownEntries) {
  const struct {
    int i, col_sin, col_cos, row_sin, row_cos;
  } rows[] = {
      {0, 0, 256, 307, 0},       {1, 6, 256, 307, -8},   {16, 98, 237, 284, -118},
      {32, 181, 181, 217, -217}, {64, 256, 0, 0, -307},  {128, 0, -256, -307, 0},
      {192, -256, 0, 0, 307},    {255, -6, 256, 307, 8},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ColSin[row.i], row.col_sin) << row.i;
    EXPECT_EQ(ColCos[row.i], row.col_cos) << row.i;
    EXPECT_EQ(RowSin[row.i], row.row_sin) << row.i;
    EXPECT_EQ(RowCos[row.i], row.row_cos) << row.i;
  }
}

TEST_F(RotozoomTest, GivenEveryAngle_WhenTablesAreBuilt_ThenTheSymmetriesHold) {
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(ColCos[i], ColSin[(i + 64) % 256]) << i;
    EXPECT_EQ(ColSin[(256 - i) % 256], -ColSin[i]) << i;
    EXPECT_EQ(ColSin[(i + 128) % 256], -ColSin[i]) << i;
    EXPECT_EQ(RowCos[(i + 64) % 256], -RowSin[i]) << i;
    EXPECT_EQ(RowSin[(256 - i) % 256], RowSin[i]) << i;
    // The equivalent forms give the same integers.
    const double a = i * 3.14159265 / 128.0;
    EXPECT_EQ(RowSin[i], std::nearbyint(std::cos(a) * 307.2)) << i;
    EXPECT_EQ(RowCos[i], -std::nearbyint(std::sin(a) * 307.2)) << i;
  }
}

TEST_F(RotozoomTest, GivenTheTables_WhenLookingAtTheirPeaks_ThenTheyAreWhereTheyShouldBe) {
  std::vector<int> col_peak, row_peak;
  int scaled_differs = 0;
  for (int i = 0; i < 256; ++i) {
    // Rounding makes a peak five entries wide: two steps from the top, 256 x cos is 255.69 and
    // still gives 256; three steps away it is 255.31 and does not. RowSin peaks at entry 0, so its
    // five wrap past 255.
    if (ColSin[i] == 256) col_peak.push_back(i);
    if (RowSin[i] == 307) row_peak.push_back(i);
    EXPECT_LE(std::abs(ColSin[i]), 256);
    EXPECT_LE(std::abs(RowCos[i]), 307);
    // Scaling a rounded entry rounds twice. At angle 7 ColCos is 252 and 1.2 x 252 = 302.4 gives
    // 302, while 307.2 x cos is 302.68 and gives 303.
    if (std::nearbyint(1.2 * ColCos[i]) != RowSin[i]) ++scaled_differs;
  }
  EXPECT_EQ(col_peak, (std::vector<int>{62, 63, 64, 65, 66}));
  EXPECT_EQ(row_peak, (std::vector<int>{0, 1, 2, 254, 255}));
  EXPECT_EQ(scaled_differs, 84) << "the row tables are not the column tables scaled";
}

TEST_F(RotozoomTest, GivenAngleAndZoom_WhenStepsAreTaken_ThenTheyTruncateTowardZero) {
  // A step is a table entry x zoom / 256 without its fraction. At angle 32 and zoom 1,000, row_du
  // is -217 x 1,000 / 256 = -847.66, so -847; rounding down would give -848.
  const struct {
    int angle, zoom;
    FrameSteps steps;
  } rows[] = {
      {0, 256, {256, 0, 0, 307}},
      {0, 200, {200, 0, 0, 239}},
      {32, 1000, {707, 707, -847, 847}},
      {64, 256, {0, 256, -307, 0}},
      {96, 2, {-1, 1, -1, -1}},
      // From 27,325 up a quotient no longer fits 16 bits and is cut: 307 x 65,535 div 256.
      {0, 65535, {static_cast<int16_t>(65535), 0, 0, static_cast<int16_t>(78590 & 0xFFFF)}},
  };
  for (const auto& row : rows) {
    const FrameSteps s = StepsFor(static_cast<uint16_t>(row.zoom), static_cast<uint8_t>(row.angle));
    EXPECT_EQ(s.col_du, row.steps.col_du) << row.angle << " " << row.zoom;
    EXPECT_EQ(s.col_dv, row.steps.col_dv) << row.angle << " " << row.zoom;
    EXPECT_EQ(s.row_du, row.steps.row_du) << row.angle << " " << row.zoom;
    EXPECT_EQ(s.row_dv, row.steps.row_dv) << row.angle << " " << row.zoom;
  }
}

TEST_F(RotozoomTest, GivenTheDriversZoomRange_WhenStepsAreTaken_ThenNoneIsCut) {
  int still_columns = 0;
  for (int angle = 0; angle < 256; ++angle) {
    for (int zoom = 2; zoom <= 1000; zoom += 2) {
      const FrameSteps s = StepsFor(static_cast<uint16_t>(zoom), static_cast<uint8_t>(angle));
      // The largest entry, 307, sets the bounds: 307 x 1,000 / 256 is 1,199.2, and with zoom 2 it
      // is 2.4.
      for (const int step : {s.col_du, s.col_dv, s.row_du, s.row_dv})
        ASSERT_LE(std::abs(step), 1199);
      if (zoom == 2) {
        for (const int step : {s.col_du, s.col_dv, s.row_du, s.row_dv})
          ASSERT_LE(std::abs(step), 2);
        // At zoom 2, col_du is 0 wherever ColCos lies strictly between -128 and 128: angles 43 to
        // 85 and 171 to 213.
        still_columns += s.col_du == 0;
      }
    }
  }
  EXPECT_EQ(still_columns, 86);
  for (int zoom = 27300; zoom < 27400; ++zoom) {
    const int exact = 307 * zoom / 256;
    // The step must equal the exact quotient below the limit and differ from it above. 307 x
    // 27,324 div 256 is 32,767, the most an int16_t holds; 27,325 gives 32,768.
    EXPECT_EQ(StepsFor(static_cast<uint16_t>(zoom), 0).row_dv == exact, zoom < 27325) << zoom;
  }
}

// A texture with few zeros and no structure, so that any misplaced texel shows.
std::vector<uint8_t> NoisyTexture(uint32_t seed, int zero_in = 5) {
  std::mt19937 random(seed);
  std::vector<uint8_t> texture(65536);
  for (auto& texel : texture) {
    texel = static_cast<uint8_t>(
        random() % static_cast<uint32_t>(zero_in) == 0 ? 0 : 1 + random() % 255);
  }
  return texture;
}

TEST_F(RotozoomTest, GivenAnyFrame_WhenRendered_ThenEachPixelSamplesTheLineThroughTheCentre) {
  std::mt19937 random(7);
  const std::vector<uint8_t> texture = NoisyTexture(11);
  for (int round = 0; round < 40; ++round) {
    const auto centre_u = static_cast<uint16_t>(random());
    const auto centre_v = static_cast<uint16_t>(random());
    const auto zoom =
        static_cast<uint16_t>(round < 4 ? std::vector<int>{0, 1, 27325, 65535}[round] : random());
    const auto angle = static_cast<uint8_t>(random());
    std::vector<uint8_t> frame(64000), before(64000);
    for (auto& pixel : before) pixel = static_cast<uint8_t>(random());
    frame = before;
    RenderFrame(centre_u, centre_v, zoom, angle, texture.data(), frame.data());
    const FrameSteps s = StepsFor(zoom, angle);
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        // The sum is made in int and cut to 16 bits at the end, which equals wrapping at each
        // step, so the texture repeats past its edges. The high byte then picks the texel; the low
        // byte is the fraction.
        const auto u =
            static_cast<uint16_t>(centre_u + (x - 159) * s.col_du + (y - 100) * s.row_du);
        const auto v =
            static_cast<uint16_t>(centre_v + (x - 159) * s.col_dv + (y - 100) * s.row_dv);
        const uint8_t texel = texture[(v >> 8) * 256 + (u >> 8)];
        // Texel 0 is transparent: the old screen's random byte must still be there.
        const uint8_t expected = texel != 0 ? texel : before[y * 320 + x];
        ASSERT_EQ(frame[y * 320 + x], expected) << "x " << x << " y " << y << " zoom " << zoom;
      }
    }
  }
}

TEST_F(RotozoomTest, GivenAnAngleAndZoom_WhenRendered_ThenTheReferencePixelShowsTheCentreTexel) {
  std::vector<uint8_t> texture(65536, 0);
  texture[0x12 * 256 + 0x34] = 99;
  for (int angle = 0; angle < 256; ++angle) {
    for (const int zoom : {2, 200, 256, 1000}) {
      std::vector<uint8_t> frame(64000, 0);
      // The centre lies in column 0x34, row 0x12. Pixel (159, 100) is at offset zero from it, so
      // the steps cannot matter there.
      RenderFrame(0x3480, 0x12C0, static_cast<uint16_t>(zoom), static_cast<uint8_t>(angle),
                  texture.data(), frame.data());
      ASSERT_EQ(frame[100 * 320 + 159], 99) << angle << " " << zoom;
    }
  }
}

TEST_F(RotozoomTest, GivenATextureOfZeros_WhenRendered_ThenTheFramebufferIsUntouched) {
  const std::vector<uint8_t> texture(65536, 0);
  std::vector<uint8_t> frame(64000);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31);
  const std::vector<uint8_t> before = frame;
  RenderFrame(32768, 0, 200, 17, texture.data(), frame.data());
  EXPECT_EQ(frame, before);
}

TEST_F(RotozoomTest, GivenAngleZeroAndZoom256_WhenRendered_ThenAScreenRowWalksOneTexelAColumn) {
  std::vector<uint8_t> texture(65536);
  // Column 0 holds 1, as a 0 would not be drawn. The texture's rows are all alike, so the choice
  // of screen row 5 below is free.
  for (int i = 0; i < 65536; ++i) texture[i] = static_cast<uint8_t>(i % 256 == 0 ? 1 : i % 256);
  std::vector<uint8_t> frame(64000, 0);
  RenderFrame(32768, 0, 256, 0, texture.data(), frame.data());
  // Column 159 shows texel column 128; the columns around it follow one by one.
  for (int x = 0; x < 320; ++x) {
    // Adding 512 keeps the sum positive for the modulo: x = 0 gives 481 % 256 = 225.
    const int column = (128 + x - 159 + 512) % 256;
    EXPECT_EQ(frame[5 * 320 + x], column == 0 ? 1 : column) << x;
  }
}

}  // namespace
