// The PNG writers, read back by libpng: every kind gives back its pixels (and the indexed one
// its see-through entry), and a write that fails says the system's reason.
#include "toolbox/png/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

constexpr int kWidth = 337;  // odd sides, and larger than any buffer on the way
constexpr int kHeight = 203;

// The file decoded to 0xAARRGGBB pixels.
std::vector<uint32_t> Decode(const std::string& path) {
  const std::vector<unsigned char> bytes = ReadBytes(path);
  png_image image{};
  // libpng's simplified API wants a zeroed png_image with its version set before the first call,
  // or the read is refused.
  image.version = PNG_IMAGE_VERSION;
  // The checks here are EXPECT because gtest's ASSERT macros return void and cannot be used in a
  // function that returns a value.
  EXPECT_NE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()), 0)
      << image.message;
  EXPECT_EQ(image.width, static_cast<png_uint_32>(kWidth));
  EXPECT_EQ(image.height, static_cast<png_uint_32>(kHeight));
  // Set after the header read, which fills in the file's own format. The finish call then converts
  // to this one, giving pixels from a file without alpha an alpha of 0xFF.
  image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB
  std::vector<uint32_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  EXPECT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
  return pixels;
}

// Writes with `write` into a new file, and returns its reason (empty: written).
template <typename Write>
std::string WriteTo(const std::string& path, Write write) {
  // A path that already exists, such as a device, is opened just the same.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  const std::string reason = write(fd);
  ::close(fd);
  return reason;
}

struct Fixture {
  std::vector<uint8_t> indices;
  std::vector<uint32_t> colours = std::vector<uint32_t>(256);
  std::vector<uint32_t> rgb, rgba;
  Fixture() {
    // The multiplier is odd, so all 256 colours differ modulo 2^24 and a mixed-up index shows.
    // Entry 255 comes to 0x10203F9, which the mask cuts to 0x0203F9.
    for (int i = 0; i < 256; ++i) colours[i] = static_cast<uint32_t>(i * 0x010307) & 0xFFFFFF;
    for (int i = 0; i < kWidth * kHeight; ++i) {
      // The cast wraps modulo 256: pixel 37 gives 259, stored as 3. As 7 is odd, each run of 256
      // pixels uses every index once, including the see-through 0.
      indices.push_back(static_cast<uint8_t>(i * 7));
      rgb.push_back(static_cast<uint32_t>(i) * 2654435761u & 0xFFFFFF);
      // Unlike rgb, the top byte is kept, so alpha varies from pixel to pixel, starting with 0 at
      // pixel 0.
      rgba.push_back(static_cast<uint32_t>(i) * 2246822519u);
    }
  }
};

TEST(PngWriter, GivenEachKindOfPicture_WhenWrittenAndReadBack_ThenThePixelsAreTheSame) {
  const std::string folder = MakeTempFolder();
  const Fixture f;
  ASSERT_EQ(WriteTo(folder + "/indexed.png",
                    [&](int fd) {
                      return WriteIndexedPng(fd, kWidth, kHeight, f.indices.data(),
                                             f.colours.data(), 0);
                    }),
            "");
  ASSERT_EQ(WriteTo(folder + "/rgb.png",
                    [&](int fd) { return WriteRgbPng(fd, kWidth, kHeight, f.rgb.data()); }),
            "");
  ASSERT_EQ(WriteTo(folder + "/rgba.png",
                    [&](int fd) { return WriteRgbaPng(fd, kWidth, kHeight, f.rgba.data()); }),
            "");
  const std::vector<uint32_t> indexed = Decode(folder + "/indexed.png");
  const std::vector<uint32_t> rgb = Decode(folder + "/rgb.png");
  const std::vector<uint32_t> rgba = Decode(folder + "/rgba.png");
  // Stops the test before the loop could index past a shorter decoded picture.
  ASSERT_EQ(indexed.size(), f.indices.size());
  for (std::size_t i = 0; i < f.indices.size(); ++i) {
    // Entry 0 is see-through, which reads back as alpha 0 over its colour.
    const uint32_t alpha = f.indices[i] == 0 ? 0 : 0xFF000000;
    // Pixel 1 has index 7, whose colour is 0x071531, so 0xFF071531 is expected.
    EXPECT_EQ(indexed[i], alpha | f.colours[f.indices[i]]) << i;
    EXPECT_EQ(rgb[i], 0xFF000000 | f.rgb[i]) << i;
    EXPECT_EQ(rgba[i], f.rgba[i]) << i;
  }
}

TEST(PngWriter, GivenAFullDevice_WhenWritten_ThenEachKindSaysWhyInTheSystemsWords) {
  const Fixture f;
  // On Linux this device opens normally, but every write to it fails with ENOSPC, whose message is
  // the text below.
  const std::string full = "/dev/full";
  const std::string no_space = "No space left on device";
  EXPECT_EQ(WriteTo(full,
                    [&](int fd) {
                      return WriteIndexedPng(fd, kWidth, kHeight, f.indices.data(),
                                             f.colours.data());
                    }),
            no_space);
  EXPECT_EQ(WriteTo(full, [&](int fd) { return WriteRgbPng(fd, kWidth, kHeight, f.rgb.data()); }),
            no_space);
  EXPECT_EQ(WriteTo(full, [&](int fd) { return WriteRgbaPng(fd, kWidth, kHeight, f.rgba.data()); }),
            no_space);
}

}  // namespace
