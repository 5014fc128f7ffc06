// The kitty graphics protocol as the terminal display speaks it: the exact bytes of a first
// frame and of the next, and, through a decoder of the test's own that reads the bytes back
// as a terminal would, the very image the frame had, for each payload this build makes and
// for images that need many chunks.
#include "host/backends/terminal/terminal_kitty.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/backends/terminal/terminal_pixels.h"
#include "tests/support/kitty_decoder.h"

namespace {

// A small frame: 4 x 2 pixels of colours 1, 2 / 3, 4.
struct TinyFrame {
  std::array<uint8_t, 8> indices = {1, 1, 2, 2, 3, 3, 4, 4};
  std::array<uint32_t, 256> colours{};
  TinyFrame() {
    colours[1] = 0xFF0000;
    colours[2] = 0x00FF00;
    colours[3] = 0x0000FF;
    colours[4] = 0x102030;
  }
};

TEST(KittyFrame, GivenAFirstFrameAndTheNext_WhenEncoded_ThenTheBytesAreExactlyTheProtocols) {
  TinyFrame frame;
  std::string first;
  ASSERT_TRUE(EncodeKittyFrame(frame.indices.data(), 4, 2, frame.colours.data(), 10, 0,
                               KittyPayload::kRgb, first));
  // FF0000 FF0000 00FF00 00FF00 / 0000FF 0000FF 102030 102030, in base64.
  EXPECT_EQ(first,
            "\x1b[1;11H"
            "\x1b_Ga=T,f=24,s=4,v=2,i=1,p=1,C=1,q=2,m=0;"
            "/wAA/wAAAP8AAP8AAAD/AAD/ECAwECAw\x1b\\");

  // The next frame: the same command with the same ids, only the data differs, so the
  // terminal replaces image and placement in place.
  frame.colours[4] = 0xFFFFFF;
  std::string next;
  ASSERT_TRUE(EncodeKittyFrame(frame.indices.data(), 4, 2, frame.colours.data(), 10, 0,
                               KittyPayload::kRgb, next));
  EXPECT_EQ(next,
            "\x1b[1;11H"
            "\x1b_Ga=T,f=24,s=4,v=2,i=1,p=1,C=1,q=2,m=0;"
            "/wAA/wAAAP8AAP8AAAD/AAD/////////\x1b\\");
  // Leaving ends whatever was cut short and deletes that image with its data.
  EXPECT_EQ(kKittyLeave, std::string(kKittyAbandon) +
                             "\x1b_Ga=d,d=I,i=" + std::to_string(kKittyImageId) + ",q=2\x1b\\");
}

TEST(KittyFrame, GivenAnEnlargedScreen_WhenEncodedWithEachPayload_ThenItDecodesToTheSameImage) {
  // A 320 x 200 screen of many colours, enlarged to 480 x 360 as at 80 x 24 cells of 8 x 15.
  std::vector<uint8_t> screen(320 * 200);
  std::array<uint32_t, 256> colours{};
  for (int i = 0; i < 256; ++i)
    colours[i] = static_cast<uint32_t>(i * 0x010305 + 0x402000) & 0xFFFFFF;
  for (int i = 0; i < 320 * 200; ++i) screen[i] = static_cast<uint8_t>((i % 320) ^ (i / 320 * 3));
  std::vector<uint8_t> enlarged;
  ReplicatePixels(screen.data(), 480, 360, enlarged);
  std::vector<uint32_t> expected;
  for (const uint8_t index : enlarged) expected.push_back(colours[index]);

  std::vector<std::pair<KittyPayload, const char*>> payloads = {{KittyPayload::kRgb, "RGB"}};
  if (KittyPngAvailable()) payloads.emplace_back(KittyPayload::kPng, "PNG");
  for (const auto& [payload, name] : payloads) {
    SCOPED_TRACE(name);
    std::string bytes;
    ASSERT_TRUE(EncodeKittyFrame(enlarged.data(), 480, 360, colours.data(), 5, 2, payload, bytes));
    KittyImage image = DecodeKitty(bytes);
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.column, 5);
    EXPECT_EQ(image.row, 2);
    EXPECT_EQ(image.keys["a"], "T");
    EXPECT_EQ(image.keys["i"], "1");
    EXPECT_EQ(image.keys["p"], "1");
    EXPECT_EQ(image.keys["q"], "2");
    EXPECT_EQ(image.keys["C"], "1");
    EXPECT_EQ(image.keys.count("c") + image.keys.count("r"), 0u) << "the terminal would scale";
    EXPECT_EQ(image.width, 480);
    EXPECT_EQ(image.height, 360);
    EXPECT_TRUE(image.pixels == expected);
    if (payload == KittyPayload::kRgb) {
      // 480 x 360 x 3 bytes are 691,200 base64 characters: 168 chunks of 4096 and a rest.
      EXPECT_EQ(image.commands, 169);
    } else {
      EXPECT_LT(bytes.size(), 691'200u / 4) << "PNG is the small payload";
    }
  }
}

TEST(KittyFrame, GivenABuildWithoutPng_WhenAPngIsAskedFor_ThenNothingIsAppended) {
  if (KittyPngAvailable()) GTEST_SKIP() << "this build makes PNGs";
  TinyFrame frame;
  std::string bytes = "kept";
  EXPECT_FALSE(EncodeKittyFrame(frame.indices.data(), 4, 2, frame.colours.data(), 0, 0,
                                KittyPayload::kPng, bytes));
  EXPECT_EQ(bytes, "kept");
}

TEST(Base64, GivenPayloadsOfEveryLengthModuloThree_WhenEncoded_ThenTheyDecodeBack) {
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 3071u, 3072u, 3073u}) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    std::string text;
    AppendBase64(bytes.data(), bytes.size(), text);
    EXPECT_EQ(text.size() % 4, 0u);
    std::string error;
    EXPECT_EQ(FromBase64(text, error), bytes) << size;
    EXPECT_EQ(error, "");
  }
  std::string text;
  AppendBase64(reinterpret_cast<const uint8_t*>("any carnal pleas"), 16, text);
  EXPECT_EQ(text, "YW55IGNhcm5hbCBwbGVhcw==");
}

TEST(KittyFrame, GivenAMultiplexersPane_WhenMadeFitForIt_ThenTmuxPassesTheCommandsAndScreenNone) {
  const std::string frame = "\x1b[3;5H\x1b_Ga=T,f=100,m=1;QUJD\x1b\\\x1b_Gm=0;RA==\x1b\\";
  EXPECT_EQ(ForMultiplexer(frame, true),
            "\x1b[3;5H"
            "\x1bPtmux;\x1b\x1b_Ga=T,f=100,m=1;QUJD\x1b\x1b\\\x1b\\"
            "\x1bPtmux;\x1b\x1b_Gm=0;RA==\x1b\x1b\\\x1b\\");
  EXPECT_EQ(ForMultiplexer(frame, false), "\x1b[3;5H") << "the cursor move stays";
  EXPECT_EQ(ForMultiplexer("no commands", true), "no commands");
  // What ends a picture begins with a string terminator of its own, outside any command.
  EXPECT_EQ(ForMultiplexer(kKittyAbandon, false), "\x1b\\");
}

}  // namespace
