// A frame as a sixel image: read back by libsixel's own decoder (which shares no code
// with the encoder), the image must be the frame's indices unchanged, with the frame's 256
// colours as its registers, each within sixel's percent rounding. It is byte for byte the
// image libsixel's encoder makes of the frame (as the display used it before it had its
// own), but for an image of fewer than six rows, which libsixel shows six rows too low.
#include "host/backends/terminal/terminal_sixel.h"

#include <sixel.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/backends/terminal/terminal_pixels.h"
#include "tests/support/headless_run.h"
#include "tests/support/libsixel_encoder.h"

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

// The number of pixels the decoded image shows in another register than `indices` has.
std::size_t WrongPixels(const DecodedSixel& decoded, const std::vector<uint8_t>& indices) {
  if (decoded.indices.size() != indices.size()) return indices.size();
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < indices.size(); ++i) wrong += decoded.indices[i] != indices[i];
  return wrong;
}

// Where two images first differ; std::string::npos where they do not.
std::size_t FirstDifference(const std::string& ours, const std::string& theirs) {
  const auto [at, _] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
  if (at == ours.end() && ours.size() == theirs.size()) return std::string::npos;
  return static_cast<std::size_t>(at - ours.begin());
}

// libsixel's image of the same frame.
std::string LibsixelImage(const std::vector<uint8_t>& indices, int width, int height,
                          const std::array<uint32_t, 256>& colours) {
  static LibsixelEncoder encoder;
  std::string bytes;
  EXPECT_TRUE(encoder.Encode(indices.data(), width, height, colours.data(), bytes));
  return bytes;
}

TEST(SixelFrame,
     GivenTheColourChartAtEverySize_WhenEncoded_ThenItDecodesToTheSameIndicesAndColours) {
  const IndexedFrame chart = ColourChart();
  // One encoder for all, as the display keeps one while the terminal is resized: larger,
  // smaller, and last bands of every height from one row to six.
  SixelEncoder encoder;
  for (const auto& [width, height] :
       {std::pair{480, 360}, std::pair{460, 345}, std::pair{1000, 750}, std::pair{8, 6},
        std::pair{640, 481}, std::pair{320, 200}, std::pair{644, 484}, std::pair{1, 1},
        std::pair{7, 5}, std::pair{333, 4}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    std::vector<uint8_t> enlarged;
    ReplicatePixels(chart.indices.data(), width, height, enlarged);
    std::string bytes;
    ASSERT_TRUE(encoder.Encode(enlarged.data(), width, height, chart.colours.data(), bytes));
    // 7-bit DCS, raster attributes of the true size (square pixels), all 256 registers.
    EXPECT_THAT(bytes,
                StartsWith("\x1bPq\"1;1;" + std::to_string(width) + ";" + std::to_string(height)));
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1b\\");
    const DecodedSixel decoded = DecodeSixel(bytes);
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_EQ(WrongPixels(decoded, enlarged), 0u);
    if (height >= 6) {
      EXPECT_EQ(FirstDifference(bytes, LibsixelImage(enlarged, width, height, chart.colours)),
                std::string::npos);
    }
    // The decoder keeps the registers up to the highest one used.
    const uint8_t highest = *std::max_element(enlarged.begin(), enlarged.end());
    ASSERT_EQ(decoded.palette.size(), highest + 1u);
    for (std::size_t i = 0; i < decoded.palette.size(); ++i) {
      EXPECT_EQ(decoded.palette[i], Decoded(chart.colours[i])) << "register " << i;
    }
  }
}

// The demonstration's own frames, at the sizes the display draws in 80 x 24 and 200 x 60
// terminals: turning texture, fades, colours that come and go within a band.
TEST(SixelFrame, GivenTheDemonstrationsFrames_WhenEncoded_ThenEachIsLibsixelsImageAndDecodesBack) {
  const std::vector<HeadlessPass> passes = RunHeadless(ZIDURIZ_SOURCE_DIR "/data/ziduriz", 450);
  ASSERT_EQ(passes.size(), 450u);
  SixelEncoder encoder;
  for (const auto& [width, height] : {std::pair{460, 345}, std::pair{1000, 750}}) {
    for (std::size_t pass = 0; pass < passes.size(); pass += 15) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", pass " +
                   std::to_string(pass));
      std::vector<uint8_t> enlarged;
      ReplicatePixels(passes[pass].indices.data(), width, height, enlarged);
      std::string bytes;
      ASSERT_TRUE(
          encoder.Encode(enlarged.data(), width, height, passes[pass].colours.data(), bytes));
      EXPECT_EQ(
          FirstDifference(bytes, LibsixelImage(enlarged, width, height, passes[pass].colours)),
          std::string::npos);
      const DecodedSixel decoded = DecodeSixel(bytes);
      EXPECT_EQ(decoded.height, height);
      EXPECT_EQ(WrongPixels(decoded, enlarged), 0u);
    }
  }
}

// Pixels at random, of few colours and of many: no two columns alike, colours missing for
// every number of columns, a colour in rows of a column that are not next to each other,
// runs that start and end together.
TEST(SixelFrame, GivenRandomPixels_WhenEncoded_ThenItIsLibsixelsImageAndDecodesBack) {
  const IndexedFrame chart = ColourChart();
  std::mt19937 random(20240611);
  SixelEncoder encoder;
  for (const int colours : {2, 3, 7, 40, 256}) {
    for (const auto& [width, height] : {std::pair{97, 31}, std::pair{300, 12}}) {
      SCOPED_TRACE(std::to_string(colours) + " colours, " + std::to_string(width) + " x " +
                   std::to_string(height));
      std::vector<uint8_t> indices(static_cast<std::size_t>(width) * height);
      for (uint8_t& index : indices) index = static_cast<uint8_t>(random() % colours);
      std::string bytes;
      ASSERT_TRUE(encoder.Encode(indices.data(), width, height, chart.colours.data(), bytes));
      EXPECT_EQ(WrongPixels(DecodeSixel(bytes), indices), 0u);
      EXPECT_EQ(FirstDifference(bytes, LibsixelImage(indices, width, height, chart.colours)),
                std::string::npos);
    }
  }
}

// The first sixel terminals took repeat counts up to 255, and libsixel never sends more.
TEST(SixelFrame, GivenRunsAndGapsLongerThan255Columns_WhenEncoded_ThenNoRepeatIsLongerThan255) {
  const IndexedFrame chart = ColourChart();
  constexpr int kWidth = 1000, kHeight = 9;
  std::vector<uint8_t> indices(kWidth * kHeight, 1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = kWidth / 2; x < kWidth; ++x) indices[y * kWidth + x] = 2;
  }
  indices[3 * kWidth + kWidth - 1] = 3;  // far from where its pass begins
  indices[7 * kWidth] = 4;
  SixelEncoder encoder;
  std::string bytes;
  ASSERT_TRUE(encoder.Encode(indices.data(), kWidth, kHeight, chart.colours.data(), bytes));
  EXPECT_EQ(WrongPixels(DecodeSixel(bytes), indices), 0u);
  std::size_t repeats = 0;
  for (std::size_t at = bytes.find('!'); at != std::string::npos; at = bytes.find('!', at + 1)) {
    ++repeats;
    EXPECT_LE(std::atoi(bytes.c_str() + at + 1), 255) << bytes.substr(at, 8);
  }
  EXPECT_GT(repeats, 4u);
}

TEST(SixelFrame, GivenAnImageOfNoPixels_WhenEncoded_ThenItIsRefused) {
  const IndexedFrame chart = ColourChart();
  SixelEncoder encoder;
  std::string bytes = "kept";
  EXPECT_FALSE(encoder.Encode(chart.indices.data(), 0, 6, chart.colours.data(), bytes));
  EXPECT_FALSE(encoder.Encode(chart.indices.data(), 4, 0, chart.colours.data(), bytes));
  EXPECT_EQ(bytes, "kept");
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
