// A frame as a sixel image: read back by libsixel's own decoder (which shares no code
// with the encoder's path), the image must be the frame's indices unchanged, with the
// frame's 256 colours as its registers, each within sixel's percent rounding.
#include "host/backends/terminal/terminal_sixel.h"

#include <sixel.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/backends/terminal/terminal_pixels.h"

namespace {

using ::testing::StartsWith;

// 256 distinct colours, every level a six-bit colour register can hold turning up in red,
// in blocks of 20 x 12.5 pixels.
struct IndexedFrame {
  std::vector<uint8_t> indices = std::vector<uint8_t>(320 * 200);
  std::array<uint32_t, 256> colours{};
};

IndexedFrame ColourChart() {
  IndexedFrame frame;
  for (int i = 0; i < 256; ++i) {
    // Red tells i modulo 64 (37 is odd), green also i / 64: no two colours are alike.
    const int red = i * 37 % 64, green = i / 64 * 16 + i % 16, blue = 63 - i * 5 % 64;
    auto eight = [](int level) { return static_cast<uint32_t>((level * 255 + 31) / 63); };
    frame.colours[i] = eight(red) << 16 | eight(green) << 8 | eight(blue);
  }
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x)
      frame.indices[y * 320 + x] = static_cast<uint8_t>(y * 16 / 200 * 16 + x / 20);
  }
  return frame;
}

struct DecodedSixel {
  int width = 0, height = 0;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> palette;
};

DecodedSixel DecodeSixel(const std::string& bytes) {
  DecodedSixel decoded;
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int colours = 0;
  std::string copy = bytes;
  const SIXELSTATUS status =
      sixel_decode_raw(reinterpret_cast<unsigned char*>(copy.data()), static_cast<int>(copy.size()),
                       &pixels, &decoded.width, &decoded.height, &palette, &colours, nullptr);
  EXPECT_FALSE(SIXEL_FAILED(status));
  if (SIXEL_FAILED(status)) return decoded;
  decoded.indices.assign(pixels, pixels + static_cast<std::size_t>(decoded.width) * decoded.height);
  for (int i = 0; i < colours; ++i) {
    decoded.palette.push_back(uint32_t{palette[3 * i]} << 16 | uint32_t{palette[3 * i + 1]} << 8 |
                              palette[3 * i + 2]);
  }
  std::free(pixels);
  std::free(palette);
  return decoded;
}

// What libsixel's decoder makes of a colour sent: the percent, rounded back to 8 bits.
uint32_t Decoded(uint32_t colour) {
  uint32_t decoded = 0;
  for (const int shift : {16, 8, 0}) {
    const int percent = SixelPercent(static_cast<uint8_t>(colour >> shift));
    decoded |= static_cast<uint32_t>((percent * 255 + 50) / 100) << shift;
  }
  return decoded;
}

TEST(SixelFrame, GivenTheColourChartEnlarged_WhenEncoded_ThenItDecodesToTheSameIndicesAndColours) {
  const IndexedFrame chart = ColourChart();
  for (const auto& [width, height] :
       {std::pair{480, 360}, std::pair{640, 480}, std::pair{1000, 750}, std::pair{8, 6}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    std::vector<uint8_t> enlarged;
    ReplicatePixels(chart.indices.data(), width, height, enlarged);
    SixelEncoder encoder;
    std::string bytes;
    ASSERT_TRUE(encoder.Encode(enlarged.data(), width, height, chart.colours.data(), bytes));
    // 7-bit DCS, raster attributes of the true size (square pixels), all 256 registers.
    EXPECT_THAT(bytes,
                StartsWith("\x1bPq\"1;1;" + std::to_string(width) + ";" + std::to_string(height)));
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1b\\");
    const DecodedSixel decoded = DecodeSixel(bytes);
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_TRUE(decoded.indices == enlarged);
    // The decoder keeps the registers up to the highest one used.
    const uint8_t highest = *std::max_element(enlarged.begin(), enlarged.end());
    ASSERT_EQ(decoded.palette.size(), highest + 1u);
    for (std::size_t i = 0; i < decoded.palette.size(); ++i) {
      EXPECT_EQ(decoded.palette[i], Decoded(chart.colours[i])) << "register " << i;
    }
  }
}

TEST(SixelFrame, GivenAnImageOfFewerThanSixRows_WhenEncoded_ThenItIsRefused) {
  const IndexedFrame chart = ColourChart();
  SixelEncoder encoder;
  std::string bytes = "kept";
  EXPECT_FALSE(encoder.Encode(chart.indices.data(), 4, 5, chart.colours.data(), bytes));
  EXPECT_EQ(bytes, "kept");
  EXPECT_TRUE(encoder.Encode(chart.indices.data(), 4, 6, chart.colours.data(), bytes));
}

TEST(SixelFrame, GivenTwoFramesThroughOneEncoder_WhenEncoded_ThenEachCarriesItsOwnPalette) {
  IndexedFrame frame = ColourChart();
  SixelEncoder encoder;
  std::string first, second;
  ASSERT_TRUE(encoder.Encode(frame.indices.data(), 320, 200, frame.colours.data(), first));
  for (uint32_t& colour : frame.colours) colour ^= 0xFFFFFF;
  ASSERT_TRUE(encoder.Encode(frame.indices.data(), 320, 200, frame.colours.data(), second));
  const DecodedSixel decoded = DecodeSixel(second);
  ASSERT_EQ(decoded.palette.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(decoded.palette[i], Decoded(frame.colours[i]));
}

}  // namespace
