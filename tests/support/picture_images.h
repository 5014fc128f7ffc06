// Images for the picture tests: made with ImageMagick (its built-in generators and its
// converters, so no image comes from elsewhere), read back with the picture library, and
// compared by PSNR. Each helper throws std::runtime_error when it cannot do its work,
// which fails the test that called it.
#ifndef ZIDURIZ_TESTS_SUPPORT_PICTURE_IMAGES_H
#define ZIDURIZ_TESTS_SUPPORT_PICTURE_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "picture/image_decode.h"

// A fresh temporary folder, removed with all it holds when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs `convert` with `arguments`.
void Convert(const std::vector<std::string>& arguments);

// Writes `image` through ImageMagick in the format and file that `target` names (for
// example "PNG8:/tmp/x.png"), with any `options` before the output.
void WriteImage(const RgbaImage& image, const std::string& target,
                const std::vector<std::string>& options = {});

// A PNG signature and a well-formed header chunk claiming width x height, and no more.
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height);

// `png` with `count` copies of the chunk `type` (four letters) holding `data`, put right
// after its header chunk.
std::vector<uint8_t> WithPngChunks(const std::vector<uint8_t>& png, const std::string& type,
                                   const std::vector<uint8_t>& data, int count);

// The data of a compressed text chunk (zTXt) that inflates to `size` letters.
std::vector<uint8_t> CompressedText(const std::string& keyword, std::size_t size);

// Palette images written with exactly the indices and palette given (ImageMagick would
// reorder a palette), for the tests of exact import.
struct PaletteEntry {
  uint8_t red, green, blue;
  uint8_t alpha = 255;
};

// A palette PNG of `bit_depth` 1, 2, 4 or 8; the entries' alphas go into a transparency chunk
// when any is below 255.
std::vector<uint8_t> MakePalettePng(int width, int height, int bit_depth,
                                    const std::vector<uint8_t>& indices,
                                    const std::vector<PaletteEntry>& palette);

struct GifFrame {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;  // width x height
  bool interlaced = false;
  int transparent = -1;  // the transparent index of its graphic control block, or none
};

struct GifPlan {
  int width = 0;  // the logical screen
  int height = 0;
  std::vector<PaletteEntry> colours;  // the global colour table: 2, 4, ... or 256 entries
  int background = 0;
  int comments = 0;      // comment blocks of 255 letters before the first frame
  int long_comment = 0;  // the sub-blocks of 255 letters of one more comment, if any
  std::vector<GifFrame> frames;
};

std::vector<uint8_t> MakeGif(const GifPlan& plan);

// A PNG, JPEG or GIF file, decoded.
RgbaImage LoadImage(const std::string& path);

// width x height pixels made by `pixel(x, y, rgba)`.
template <typename MakePixel>
RgbaImage MakeImage(int width, int height, MakePixel pixel) {
  RgbaImage image{
      width, height,
      std::vector<uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      pixel(x, y,
            &image.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)) *
                        4]);
  }
  return image;
}

// Red, green and blue of pixel (x, y).
uint32_t PixelRgb(const RgbaImage& image, int x, int y);

// Peak signal-to-noise ratio of `b` against `a` over red, green and blue, in decibels.
double PsnrDecibels(const RgbaImage& a, const RgbaImage& b);

#endif  // ZIDURIZ_TESTS_SUPPORT_PICTURE_IMAGES_H
