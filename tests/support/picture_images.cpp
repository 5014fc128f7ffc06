#include "tests/support/picture_images.h"

#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "tests/support/run_program.h"

ScratchFolder::ScratchFolder() : path_(MakeTempFolder()) {}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void Convert(const std::vector<std::string>& arguments) {
  const ProgramRun run = RunProgram("/usr/bin/convert", arguments);
  if (run.status != 0) throw std::runtime_error("convert failed: " + run.err);
}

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

std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutBigEndian32(13, &bytes);
  const std::size_t chunk = bytes.size();
  bytes.insert(bytes.end(), {'I', 'H', 'D', 'R'});
  PutBigEndian32(width, &bytes);
  PutBigEndian32(height, &bytes);
  bytes.insert(bytes.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, not interlaced
  PutBigEndian32(static_cast<uint32_t>(crc32(0, bytes.data() + chunk, 17)), &bytes);
  return bytes;
}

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

RgbaImage LoadImage(const std::string& path) {
  const std::vector<unsigned char> bytes = ReadBytes(path);
  DecodedImage decoded = DecodeImage(bytes.data(), bytes.size(), kMaxImagePixels);
  if (decoded.failure != DecodeFailure::kNone)
    throw std::runtime_error("cannot decode " + path + ": " + decoded.reason);
  return std::move(decoded.image);
}

uint32_t PixelRgb(const RgbaImage& image, int x, int y) {
  const uint8_t* pixel =
      &image.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                   static_cast<std::size_t>(x)) *
                  4];
  return uint32_t{pixel[0]} << 16 | uint32_t{pixel[1]} << 8 | pixel[2];
}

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
