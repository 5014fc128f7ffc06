// The video scaler: whole multiples repeat each screen pixel, the rest of the way is the
// mean of the area each video pixel covers.
#include "host/backends/video/video_scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<uint32_t> Scaled(const std::vector<uint32_t>& in, RecordSize from, RecordSize to) {
  AreaScaler scaler(from, to);
  std::vector<uint32_t> out(std::size_t{to.width} * to.height);
  scaler.Scale(in.data(), out.data());
  return out;
}

TEST(AreaScaler, GivenWholeMultiples_WhenScaled_ThenEachPixelBecomesABlockOfItself) {
  std::mt19937 random(7);
  std::vector<uint32_t> in(320 * 200);
  for (uint32_t& pixel : in) pixel = random() & 0xFFFFFF;
  for (const RecordSize to : {RecordSize{320, 200}, RecordSize{1600, 1200}, RecordSize{640, 200}}) {
    const std::vector<uint32_t> out = Scaled(in, {320, 200}, to);
    const uint32_t across = to.width / 320, down = to.height / 200;
    for (uint32_t y = 0; y < to.height; ++y) {
      for (uint32_t x = 0; x < to.width; ++x) {
        ASSERT_EQ(out[y * to.width + x], in[(y / down) * 320 + x / across])
            << to.width << "x" << to.height << " at " << x << "," << y;
      }
    }
  }
}

// Two screen rows, black over white, made 5 rows tall: 2.5 rows each, so the middle row
// is half of each. Across, 3 columns become 4: the middle two are 2/3 and 1/3 mixes.
TEST(AreaScaler, GivenOtherSizes_WhenScaled_ThenEachPixelIsTheMeanOfTheAreaItCovers) {
  const std::vector<uint32_t> rows = {0x000000, 0x000000, 0x000000, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
  const std::vector<uint32_t> tall = Scaled(rows, {3, 2}, {3, 5});
  const uint32_t expected_rows[5] = {0x000000, 0x000000, 0x808080, 0xFFFFFF, 0xFFFFFF};
  for (uint32_t y = 0; y < 5; ++y) EXPECT_EQ(tall[y * 3 + 1], expected_rows[y]) << "row " << y;

  const std::vector<uint32_t> columns = {0x300000, 0x003000, 0x000030};
  const std::vector<uint32_t> wide = Scaled(columns, {3, 1}, {4, 1});
  EXPECT_EQ(wide, (std::vector<uint32_t>{0x300000, 0x102000, 0x002010, 0x000030}));

  // Smaller: every output pixel the mean of a 2 x 2 block, rounded to the nearest.
  const std::vector<uint32_t> block = {0x000000, 0x000001, 0x000001, 0x000001};
  EXPECT_EQ(Scaled(block, {2, 2}, {1, 1}), std::vector<uint32_t>{0x000001});
  EXPECT_EQ(Scaled({0x000000, 0x000000, 0x000001, 0x000001}, {2, 2}, {1, 1}),
            std::vector<uint32_t>{0x000001})
      << "a half rounds up";
}

TEST(AreaScaler, GivenAnySize_WhenAFlatPictureIsScaled_ThenItStaysFlatAndTheMeanIsKept) {
  std::mt19937 random(11);
  std::vector<uint32_t> in(320 * 200);
  for (uint32_t& pixel : in) pixel = random() & 0xFFFFFF;
  for (const RecordSize to : {RecordSize{1280, 960}, RecordSize{640, 480}, RecordSize{333, 251},
                              RecordSize{160, 120}, RecordSize{16, 16}}) {
    EXPECT_EQ(Scaled(std::vector<uint32_t>(320 * 200, 0x7F3A01), {320, 200}, to),
              std::vector<uint32_t>(std::size_t{to.width} * to.height, 0x7F3A01));
    // Area averaging spreads each screen pixel over the video in proportion to its area, so
    // the mean colour is kept, within rounding.
    const std::vector<uint32_t> out = Scaled(in, {320, 200}, to);
    for (const int shift : {16, 8, 0}) {
      double in_sum = 0, out_sum = 0;
      for (const uint32_t pixel : in) in_sum += pixel >> shift & 0xFF;
      for (const uint32_t pixel : out) out_sum += pixel >> shift & 0xFF;
      EXPECT_NEAR(out_sum / static_cast<double>(out.size()),
                  in_sum / static_cast<double>(in.size()), 0.5)
          << to.width << "x" << to.height;
    }
  }
}

}  // namespace
