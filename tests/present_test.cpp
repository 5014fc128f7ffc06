// The presentation path: colour-register levels to screen colours, and a picture to
// 32-bit colour through every conversion path this CPU runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/colours.h"
#include "host/present.h"

namespace {

TEST(ScreenColours, GivenRandomLevels_WhenTheTableIsBuilt_ThenEachEntryIsItsRegistersColour) {
  std::mt19937 random(7);
  uint8_t levels[256][3];
  for (int round = 0; round < 20; ++round) {
    // Whole bytes, not just six bits: the table must keep only the low six as the adapter does.
    for (auto& entry : levels) {
      for (uint8_t& level : entry) level = static_cast<uint8_t>(random());
    }
    ScreenColours colours;
    const uint32_t* table = colours.Update(levels, 1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], ScreenColour(levels[i])) << "entry " << i;
  }
}

// Every path against the lookup it stands for, on random indices and colours that use
// all 32 bits (so that nothing is masked or shifted on the way). The indices start one
// byte past an aligned address.
class Conversion : public ::testing::TestWithParam<ConversionPath> {};

TEST_P(Conversion, GivenARandomPicture_WhenConverted_ThenEachPixelIsItsIndexsColour) {
  if (!ConversionPathRuns(GetParam())) GTEST_SKIP() << "this CPU cannot run it";
  std::mt19937 random(11);
  std::vector<uint8_t> pixels(kScreenPixels + 1);
  std::vector<uint32_t> colours(256);
  for (int round = 0; round < 5; ++round) {
    for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>(random());
    for (uint32_t& colour : colours) colour = static_cast<uint32_t>(random());
    const Screen picture{pixels.data() + 1, colours.data(), 1};
    std::vector<uint32_t> out(kScreenPixels + 1, 0xDEADBEEF);
    ConvertScreenBy(GetParam(), picture, out.data());
    for (int i = 0; i < kScreenPixels; ++i) {
      ASSERT_EQ(out[i], colours[pixels[i + 1]]) << "pixel " << i;
    }
    EXPECT_EQ(out[kScreenPixels], 0xDEADBEEF) << "written past the picture";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Conversion, ::testing::ValuesIn(kConversionPaths),
                         [](const ::testing::TestParamInfo<ConversionPath>& param) {
                           return std::string(param.param == ConversionPath::kScalar ? "scalar"
                                                                                     : "sse41");
                         });

TEST(ConvertScreen, GivenAPicture_WhenConvertedByTheChosenPath_ThenItMatchesTheScalarOne) {
  std::vector<uint8_t> pixels(kScreenPixels);
  std::vector<uint32_t> colours(256);
  for (int i = 0; i < kScreenPixels; ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 320);
  for (int i = 0; i < 256; ++i) colours[i] = 0x010203u * static_cast<uint32_t>(i);
  const Screen picture{pixels.data(), colours.data(), 1};
  std::vector<uint32_t> chosen(kScreenPixels), scalar(kScreenPixels);
  ConvertScreen(picture, chosen.data());
  ConvertScreenBy(ConversionPath::kScalar, picture, scalar.data());
  EXPECT_EQ(chosen, scalar);
}

}  // namespace
