/*
 * Turns a picture of palette indices into the escape sequences that show it as an image in the
 * terminal. The pixels become either a PNG built here around zlib's deflate or plain RGB bytes;
 * that payload is encoded as base64 in full, then cut into commands appended to the caller's
 * string. No state is kept between calls, so each picture carries its whole palette or its final
 * colours. Whatever can fail comes before the first append, so a false return leaves the caller's
 * string as it was.
 */
#include "host/backends/terminal/terminal_kitty.h"

#include <algorithm>
#include <vector>

#if ZIDURIZ_TERMINAL_ZLIB
#include <zlib.h>
#endif

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

#if ZIDURIZ_TERMINAL_ZLIB
void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length field counts the data alone, while the CRC covers type and data, hence size + 4. The
// type's start is kept as an index because the inserts may move the vector's storage.
void AppendChunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data,
                 std::size_t size) {
  AppendBigEndian(out, static_cast<uint32_t>(size));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0, out.data() + type_at, static_cast<uInt>(size + 4));
  AppendBigEndian(out, static_cast<uint32_t>(crc));
}

// An 8-bit indexed PNG. The rows go in unfiltered and are deflated at the fastest level:
// the picture changes every pass, and enlargement makes long runs that the fastest level
// already finds (a tenth of the RGB bytes for the demonstration's frames).
bool EncodePng(const uint8_t* indices, int width, int height, const uint32_t* colours,
               std::vector<uint8_t>& png) {
  // One byte more than the pixels, for the filter type that PNG puts before each row.
  const auto row_bytes = static_cast<std::size_t>(width) + 1;
  std::vector<uint8_t> rows(row_bytes * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rows.data() + static_cast<std::size_t>(y) * row_bytes;
    row[0] = 0;  // filter: none
    std::copy_n(indices + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width,
                row + 1);
  }
  // Room for the worst case; compress2 then overwrites packed_size with the length really used, so
  // IDAT must take packed_size and not packed.size().
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()),
                Z_BEST_SPEED) != Z_OK) {
    return false;
  }
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.assign(std::begin(kSignature), std::end(kSignature));
  std::vector<uint8_t> header;
  AppendBigEndian(header, static_cast<uint32_t>(width));
  AppendBigEndian(header, static_cast<uint32_t>(height));
  header.insert(header.end(),
                {8, 3, 0, 0, 0});  // 8 bits, indexed, deflate, no filter, no interlace
  AppendChunk(png, "IHDR", header.data(), header.size());
  uint8_t palette[256 * 3];
  for (int i = 0; i < 256; ++i) {
    palette[3 * i] = static_cast<uint8_t>(colours[i] >> 16);
    palette[3 * i + 1] = static_cast<uint8_t>(colours[i] >> 8);
    palette[3 * i + 2] = static_cast<uint8_t>(colours[i]);
  }
  AppendChunk(png, "PLTE", palette, sizeof palette);
  AppendChunk(png, "IDAT", packed.data(), packed_size);
  AppendChunk(png, "IEND", nullptr, 0);
  return true;
}
#endif

}  // namespace

bool KittyPngAvailable() {
#if ZIDURIZ_TERMINAL_ZLIB
  return true;
#else
  return false;
#endif
}

void AppendBase64(const uint8_t* bytes, std::size_t size, std::string& out) {
  out.reserve(out.size() + (size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes make 24 bits, read as four 6-bit digits: 4D 61 6E gives 19, 22, 5, 46, which is
    // "TWFu".
    const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kBase64Digits[group >> 18];
    out += kBase64Digits[group >> 12 & 63];
    out += kBase64Digits[group >> 6 & 63];
    out += kBase64Digits[group & 63];
  }
  // One or two bytes are left, with zeros for the missing bits: 4D alone gives "TQ==", 4D 61 gives
  // "TWE=".
  if (i < size) {
    const uint32_t group =
        uint32_t{bytes[i]} << 16 | (i + 1 < size ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kBase64Digits[group >> 18];
    out += kBase64Digits[group >> 12 & 63];
    out += i + 1 < size ? kBase64Digits[group >> 6 & 63] : '=';
    out += '=';
  }
}

bool EncodeKittyFrame(const uint8_t* indices, int width, int height, const uint32_t* colours,
                      int column, int row, KittyPayload payload, std::string& out) {
  std::vector<uint8_t> data;
  if (payload == KittyPayload::kPng) {
#if ZIDURIZ_TERMINAL_ZLIB
    if (!EncodePng(indices, width, height, colours, data)) return false;
#else
    return false;
#endif
  } else {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    data.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
      const uint32_t colour = colours[indices[i]];
      data[3 * i] = static_cast<uint8_t>(colour >> 16);
      data[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
      data[3 * i + 2] = static_cast<uint8_t>(colour);
    }
  }
  std::string encoded;
  AppendBase64(data.data(), data.size(), encoded);

  // Cells are counted from 0 here, but the terminal's cursor positions from 1.
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  std::size_t at = 0;
  bool first = true;
  // A 50 x 50 RGB picture is 7500 bytes or 10000 characters, sent as 4096, 4096 and 1808. The
  // chunk size is a multiple of 4, so no base64 group is split between commands.
  do {
    const std::size_t length = std::min(kKittyChunk, encoded.size() - at);
    const bool more = at + length < encoded.size();
    out += "\x1b_G";
    if (first) {
      // A PNG states its width and height in its own header; raw RGB needs them here.
      out += payload == KittyPayload::kPng
                 ? "a=T,f=100,"
                 : "a=T,f=24,s=" + std::to_string(width) + ",v=" + std::to_string(height) + ",";
      out += "i=" + std::to_string(kKittyImageId) + ",p=" + std::to_string(kKittyImageId) +
             ",C=1,q=2,";
      first = false;
    }
    out += more ? "m=1;" : "m=0;";
    out.append(encoded, at, length);
    out += "\x1b\\";
    at += length;
  } while (at < encoded.size());
  return true;
}
