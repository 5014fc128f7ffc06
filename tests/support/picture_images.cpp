/*
 * Makes test images by two routes and measures them. One route hands raw pixels to a child
 * `convert` process through a scratch folder; the other builds PNG and GIF bytes in memory with
 * zlib, libpng and giflib, which lets a test fix details such as palette order. Library failures
 * become std::runtime_error: libpng's arrive by a long jump that ends inside WritePalettePng,
 * giflib's as return codes. LoadImage decodes a file with the picture library, and the last two
 * functions read the resulting RGBA rows, four bytes a pixel.
 */
#include "tests/support/picture_images.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <filesystem>
#include <stdexcept>

#include "tests/support/run_program.h"

ScratchFolder::ScratchFolder() : path_(MakeTempFolder()) {}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A `convert` that cannot be executed gives status 127 and one killed by a signal 128 plus its
// number, so both throw too.
void Convert(const std::vector<std::string>& arguments) {
  const ProgramRun run = RunProgram("/usr/bin/convert", arguments);
  if (run.status != 0) throw std::runtime_error("convert failed: " + run.err);
}

// The raw file has no header, so size and depth must come before it: a 3 x 2 image is 24 bytes
// read with `-size 3x2 -depth 8`. Options follow the input and so act on the loaded image. Convert
// waits for the child, so the scratch folder outlives its use.
void WriteImage(const RgbaImage& image, const std::string& target,
                const std::vector<std::string>& options) {
  const ScratchFolder scratch;
  const std::string raw = scratch.path() + "/image.rgba";
  WriteBytes(raw, image.rgba);
  std::vector<std::string> arguments = {
      "-size", std::to_string(image.width) + "x" + std::to_string(image.height), "-depth", "8",
      "rgba:" + raw};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(target);
  Convert(arguments);
}

namespace {

void PutBigEndian32(uint32_t value, std::vector<uint8_t>* bytes) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes->push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

// Gives 33 bytes: 8 of signature, then length, type, 13 data bytes and checksum (4 + 4 + 13 + 4).
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutBigEndian32(13, &bytes);
  const std::size_t chunk = bytes.size();
  bytes.insert(bytes.end(), {'I', 'H', 'D', 'R'});
  PutBigEndian32(width, &bytes);
  PutBigEndian32(height, &bytes);
  bytes.insert(bytes.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, not interlaced
  // A PNG checksum covers type and data but not the length, hence 4 + 13 = 17 bytes.
  PutBigEndian32(static_cast<uint32_t>(crc32(0, bytes.data() + chunk, 17)), &bytes);
  return bytes;
}

// `png` must begin with the signature and a 25-byte header chunk, because the cut is at the fixed
// offset 33. The new chunk is built once and repeated; a count of zero gives the same bytes back.
std::vector<uint8_t> WithPngChunks(const std::vector<uint8_t>& png, const std::string& type,
                                   const std::vector<uint8_t>& data, int count) {
  constexpr std::size_t kAfterHeader = 8 + 25;  // the signature and the header chunk
  if (png.size() < kAfterHeader || type.size() != 4)
    throw std::runtime_error("not a PNG, or not a chunk type");
  std::vector<uint8_t> chunk;
  PutBigEndian32(static_cast<uint32_t>(data.size()), &chunk);
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  PutBigEndian32(
      static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))),
      &chunk);
  std::vector<uint8_t> bytes(png.begin(), png.begin() + kAfterHeader);
  for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  bytes.insert(bytes.end(), png.begin() + kAfterHeader, png.end());
  return bytes;
}

std::vector<uint8_t> CompressedText(const std::string& keyword, std::size_t size) {
  const std::vector<uint8_t> text(size, 'A');
  // compressBound gives the worst case for the buffer; compress2 then sets packed_size to the
  // bytes really used, and the copy below stops there.
  uLongf packed_size = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, text.data(), static_cast<uLong>(size), 9) != Z_OK)
    throw std::runtime_error("cannot compress");
  std::vector<uint8_t> data(keyword.begin(), keyword.end());
  data.push_back(0);  // the end of the keyword
  data.push_back(0);  // compression method: deflate
  data.insert(data.end(), packed.begin(),
              packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
  return data;
}

namespace {

void AppendPngBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + size);
}

// With a null flush function libpng would use its default, which takes the io pointer for a FILE.
void FlushPng(png_structp) {}

// libpng's error handler must not return, so this jumps to the setjmp in WritePalettePng, which
// then gives false.
void OnPngWriteError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

// libpng's errors come back by a long jump, so nothing here has a destructor.
bool WritePalettePng(png_structp png, png_infop info, int width, int height, int bit_depth,
                     const uint8_t* indices, const png_color* colours, const png_byte* alphas,
                     int count, bool any_alpha, std::vector<uint8_t>* bytes) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, bytes, AppendPngBytes, FlushPng);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, count);
  if (any_alpha) png_set_tRNS(png, info, alphas, count, nullptr);
  png_write_info(png, info);
  png_set_packing(png);  // rows of one byte a pixel, packed to the bit depth by libpng
  // Input rows are `width` bytes apart whatever the depth: at 2 bits, the indices 0, 1, 2, 3 are
  // four bytes here and the single byte 0x1B once packed.
  for (int y = 0; y < height; ++y) {
    png_write_row(png, indices + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
  }
  png_write_end(png, info);
  return true;
}

int AppendGifBytes(GifFileType* gif, const GifByteType* data, int size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(gif->UserData);
  bytes->insert(bytes->end(), data, data + size);
  return size;
}

void CheckGif(int result, const GifFileType* gif, const char* step) {
  if (result == GIF_ERROR)
    throw std::runtime_error(std::string("giflib, ") + step + ": " + GifErrorString(gif->Error));
}

}  // namespace

// `indices` must hold width x height bytes. The vectors live here and not in WritePalettePng, so
// the long jump passes over no destructor.
std::vector<uint8_t> MakePalettePng(int width, int height, int bit_depth,
                                    const std::vector<uint8_t>& indices,
                                    const std::vector<PaletteEntry>& palette) {
  std::vector<png_color> colours;
  std::vector<png_byte> alphas;
  bool any_alpha = false;
  for (const PaletteEntry& entry : palette) {
    colours.push_back({entry.red, entry.green, entry.blue});
    alphas.push_back(entry.alpha);
    any_alpha = any_alpha || entry.alpha != 255;
  }
  std::vector<uint8_t> bytes;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngWriteError, nullptr);
  png_infop info = png_create_info_struct(png);
  const bool written =
      WritePalettePng(png, info, width, height, bit_depth, indices.data(), colours.data(),
                      alphas.data(), static_cast<int>(colours.size()), any_alpha, &bytes);
  // Runs after success and failure alike, before the throw, so libpng's structures are freed
  // either way.
  png_destroy_write_struct(&png, &info);
  if (!written) throw std::runtime_error("libpng cannot write the palette PNG");
  return bytes;
}

std::vector<uint8_t> MakeGif(const GifPlan& plan) {
  std::vector<uint8_t> bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, AppendGifBytes, &error);
  if (gif == nullptr) throw std::runtime_error("giflib cannot start a GIF");
  std::vector<GifColorType> colours;
  for (const PaletteEntry& entry : plan.colours)
    colours.push_back({entry.red, entry.green, entry.blue});
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  try {
    // Comment and graphic control blocks belong to GIF89a, and the version is written with the
    // screen descriptor, so it must be set first.
    EGifSetGifVersion(gif, true);
    CheckGif(EGifPutScreenDesc(gif, plan.width, plan.height, 8, plan.background, map), gif,
             "screen");
    const std::string comment(255, 'c');
    for (int i = 0; i < plan.comments; ++i)
      CheckGif(EGifPutComment(gif, comment.c_str()), gif, "comment");
    // One extension with many sub-blocks, unlike the separate comments above: long_comment = 3
    // gives a single comment of 765 letters.
    if (plan.long_comment > 0) {
      CheckGif(EGifPutExtensionLeader(gif, COMMENT_EXT_FUNC_CODE), gif, "comment");
      for (int i = 0; i < plan.long_comment; ++i)
        CheckGif(EGifPutExtensionBlock(gif, 255, comment.data()), gif, "comment");
      CheckGif(EGifPutExtensionTrailer(gif), gif, "comment");
    }
    for (const GifFrame& frame : plan.frames) {
      if (frame.transparent >= 0) {
        // The 1 sets the transparency flag, the two zeros are the delay, and the last byte is the
        // index. The block applies to the image after it.
        const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(frame.transparent)};
        CheckGif(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control), gif, "control");
      }
      CheckGif(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                                frame.interlaced, nullptr),
               gif, "frame");
      std::vector<int> rows;
      if (frame.interlaced) {
        // giflib writes lines in the order given, so the four interlace passes are laid out here:
        // height 10 gives 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
          for (int y = start; y < frame.height; y += step) rows.push_back(y);
        }
      } else {
        for (int y = 0; y < frame.height; ++y) rows.push_back(y);
      }
      std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
      for (const int y : rows) {
        std::copy_n(frame.indices.begin() + static_cast<std::ptrdiff_t>(y) * frame.width,
                    frame.width, line.begin());
        CheckGif(EGifPutLine(gif, line.data(), frame.width), gif, "line");
      }
    }
  } catch (...) {
    // The map is made and freed by this function, on this path and on success.
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    throw;
  }
  GifFreeMapObject(map);
  // Closing writes the trailer byte, so `bytes` is complete only after it. It also frees `gif`, so
  // CheckGif, which reads gif->Error, cannot be used.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) throw std::runtime_error("giflib cannot end a GIF");
  return bytes;
}

RgbaImage LoadImage(const std::string& path) {
  const std::vector<unsigned char> bytes = ReadBytes(path);
  DecodedImage decoded = DecodeImage(bytes.data(), bytes.size(), kMaxImagePixels);
  if (decoded.failure != DecodeFailure::kNone)
    throw std::runtime_error("cannot decode " + path + ": " + decoded.reason);
  return std::move(decoded.image);
}

// (x, y) must lie in the image. At width 10, pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
// The result is 0x00RRGGBB, without alpha.
uint32_t PixelRgb(const RgbaImage& image, int x, int y) {
  const uint8_t* pixel =
      &image.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                   static_cast<std::size_t>(x)) *
                  4];
  return uint32_t{pixel[0]} << 16 | uint32_t{pixel[1]} << 8 | pixel[2];
}

// Averages the squared differences over the colour bytes, three of every four, and sets 255
// squared against that mean. Images that differ by 1 in each colour byte have mean 1 and give
// about 48.13 dB; equal colours give infinity, even where alpha differs.
double PsnrDecibels(const RgbaImage& a, const RgbaImage& b) {
  if (a.width != b.width || a.height != b.height)
    throw std::runtime_error("PSNR of images of different sizes");
  double squares = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    const double difference = static_cast<double>(a.rgba[i]) - static_cast<double>(b.rgba[i]);
    squares += difference * difference;
  }
  const double mean = squares / (static_cast<double>(a.rgba.size()) * 3 / 4);
  return mean == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mean);
}
