// The recorder's LZW encoder against giflib's own: the whole GIF, byte for byte.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/backends/gif/gif_lzw.h"

namespace {

int Append(GifFileType* gif, const GifByteType* bytes, int size) {
  auto* file = static_cast<std::vector<uint8_t>*>(gif->UserData);
  file->insert(file->end(), bytes, bytes + size);
  return size;
}

// A GIF of one width x height frame of `pixels` with a 256-colour table, its image data
// written by giflib's EGifPutLine, row by row, or else by GifImageEncoder.
std::vector<uint8_t> GifOf(const std::vector<uint8_t>& pixels, int width, bool ours) {
  std::vector<uint8_t> file;
  int error = 0;
  GifFileType* gif = EGifOpen(&file, Append, &error);
  EXPECT_NE(gif, nullptr);
  GifColorType colours[256] = {};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  const int height = static_cast<int>(pixels.size()) / width;
  EGifPutScreenDesc(gif, width, height, 8, 0, nullptr);
  EGifPutImageDesc(gif, 0, 0, width, height, false, map);
  std::vector<uint8_t> row(static_cast<std::size_t>(width));
  if (ours) {
    // One encoder for every image, as in a recording: nothing may carry over.
    static GifImageEncoder encoder;
    std::vector<uint8_t> blocks;
    encoder.Compress(pixels.data(), pixels.size(), blocks);
    for (const uint8_t* block = blocks.data(); *block != 0; block += *block + 1) {
      EGifPutCodeNext(gif, block);
    }
    EGifPutCodeNext(gif, nullptr);
  } else {
    for (int y = 0; y < height; ++y) {
      row.assign(pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
      EGifPutLine(gif, row.data(), width);
    }
  }
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
  return file;
}

TEST(GifImageEncoder, GivenImagesOfEveryKind_WhenEncoded_ThenTheFileIsWhatGiflibWrites) {
  std::mt19937 random(3);
  const auto noise = [&random](std::size_t count, int colours) {
    std::vector<uint8_t> pixels(count);
    for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>(random() % colours);
    return pixels;
  };
  const struct {
    std::string what;
    std::vector<uint8_t> pixels;
    int width;
  } cases[] = {
      {"one pixel", {7}, 1},
      {"two pixels", {255, 255}, 2},
      // Many short strings: the table fills and is cleared again and again.
      {"a screen of noise", noise(64000, 256), 320},
      // Few colours: long strings, codes widening slowly, and both in one image.
      {"two colours", noise(64000, 2), 320},
      {"sixteen colours, odd size", noise(37 * 111, 16), 37},
      {"one colour", std::vector<uint8_t>(64000, 42), 320},
      {"a ramp",
       [] {
         std::vector<uint8_t> ramp(64000);
         for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i / 7);
         return ramp;
       }(),
       320},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GifOf(c.pixels, c.width, true), GifOf(c.pixels, c.width, false)) << c.what;
  }
  // Noise of every length up to a few clears, where the codes and blocks end anywhere.
  for (std::size_t count = 1; count < 9000; count += 97) {
    const std::vector<uint8_t> pixels = noise(count, 256);
    ASSERT_EQ(GifOf(pixels, 1, true), GifOf(pixels, 1, false)) << count << " pixels";
  }
}

}  // namespace
