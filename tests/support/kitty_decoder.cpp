/*
 * Turns the bytes sent to a terminal for one picture back into 0x00RRGGBB pixels. DecodeKitty
 * walks the escape sequences and joins the payload of the chunks, FromBase64 makes bytes of it,
 * and either DecodePng or the raw 24-bit branch fills in the pixels, both using Inflate for packed
 * data. Failures are passed along in image.error, which is empty while nothing has gone wrong, so
 * a caller must look at it before using the picture.
 */
#include "tests/support/kitty_decoder.h"

#include <algorithm>
#include <array>
#include <cstdio>

#if ZIDURIZ_TEST_ZLIB
#include <zlib.h>
#endif

// Collects four digits of 6 bits into 24 and gives out three bytes, less one for each '='. "TWE="
// gives 77 and 97. A foreign character gives an empty result; a text cut short gives the groups
// that were whole. On success `error` is left as it was.
std::vector<uint8_t> FromBase64(const std::string& text, std::string& error) {
  std::vector<uint8_t> bytes;
  uint32_t group = 0;
  int have = 0, padding = 0;
  for (const char ch : text) {
    int value;
    if (ch >= 'A' && ch <= 'Z')
      value = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      value = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9')
      value = ch - '0' + 52;
    else if (ch == '+')
      value = 62;
    else if (ch == '/')
      value = 63;
    else if (ch == '=') {
      value = 0;
      ++padding;
    } else {
      error = "not base64";
      return {};
    }
    group = group << 6 | static_cast<uint32_t>(value);
    if (++have == 4) {
      bytes.push_back(static_cast<uint8_t>(group >> 16));
      if (padding < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
      if (padding < 1) bytes.push_back(static_cast<uint8_t>(group));
      group = 0;
      have = 0;
    }
  }
  if (have != 0) error = "base64 cut short";
  return bytes;
}

namespace {

// The result has `size` bytes even on failure, so only `error` tells whether they mean anything.
// `got` goes in as the room available and comes back as the bytes written; data that unpacks to
// more or less than `size` is an error.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed, std::size_t size,
                             std::string& error) {
  std::vector<uint8_t> raw(size);
#if ZIDURIZ_TEST_ZLIB
  uLongf got = static_cast<uLongf>(size);
  if (uncompress(raw.data(), &got, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
      got != size) {
    error = "bad deflate data";
  }
#else
  (void)packed;
  error = "deflated data needs zlib, which this build has not";
#endif
  return raw;
}

// CRC-32 as PNG chunks carry it (ISO 3309), bit by bit.
uint32_t Crc32(const uint8_t* bytes, std::size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    // Bits are taken lowest first, hence the right shift and the polynomial in its bit-reversed
    // form. The shift is done before the xor.
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? crc >> 1 ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

// PNG: the few chunks an indexed image needs, read by hand (IHDR, PLTE, IDAT, IEND), each
// checked against its CRC, with the rows inflated and unfiltered (filter type 0 only, as
// the encoder writes).
void DecodePng(const std::vector<uint8_t>& png, KittyImage& image) {
  auto be32 = [&](std::size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
           png[at + 3];
  };
  static constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  if (png.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), png.begin())) {
    image.error = "no PNG signature";
    return;
  }
  std::vector<uint32_t> palette;
  std::vector<uint8_t> idat;
  bool ended = false;
  // A chunk takes at least 12 bytes: length, type and CRC of 4 each. The length counts the data
  // alone.
  for (std::size_t at = 8; at + 12 <= png.size() && !ended;) {
    const uint32_t length = be32(at);
    if (at + 12 + length > png.size()) {
      image.error = "a chunk beyond the end";
      return;
    }
    const std::string type(png.begin() + static_cast<long>(at) + 4,
                           png.begin() + static_cast<long>(at) + 8);
    const std::size_t data = at + 8;
    // The CRC covers type and data but not the length field, so it starts at `at` + 4.
    if (Crc32(png.data() + at + 4, length + 4) != be32(data + length)) {
      image.error = "a wrong CRC in " + type;
      return;
    }
    if (type == "IEND") ended = true;
    if (type == "IHDR") {
      image.width = static_cast<int>(be32(data));
      image.height = static_cast<int>(be32(data + 4));
      if (png[data + 8] != 8 || png[data + 9] != 3) image.error = "not 8-bit indexed";
    } else if (type == "PLTE") {
      for (uint32_t i = 0; i + 3 <= length; i += 3) {
        palette.push_back(uint32_t{png[data + i]} << 16 | uint32_t{png[data + i + 1]} << 8 |
                          png[data + i + 2]);
      }
    } else if (type == "IDAT") {
      // The IDAT chunks together hold one zlib stream, so they are joined before anything is
      // inflated.
      idat.insert(idat.end(), png.begin() + static_cast<long>(data),
                  png.begin() + static_cast<long>(data + length));
    }
    at = data + length + 4;  // and the CRC
  }
  if (!ended) {
    image.error = "no IEND";
    return;
  }
  // A filter byte precedes the pixels of each row: a picture 320 wide has rows of 321 bytes, and
  // pixel 5 of row 2 is byte 2 x 321 + 1 + 5 = 648.
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) + 1;
  const std::vector<uint8_t> rows = Inflate(idat, row_bytes * image.height, image.error);
  // This also stops on an unsupported IHDR, which was noted above without leaving the loop.
  if (!image.error.empty()) return;
  for (int y = 0; y < image.height; ++y) {
    if (rows[y * row_bytes] != 0) image.error = "a filtered row";
    for (int x = 0; x < image.width; ++x) {
      const uint8_t index = rows[y * row_bytes + 1 + x];
      if (index >= palette.size())
        image.error = "index beyond the palette";
      else
        image.pixels.push_back(palette[index]);
    }
  }
}

}  // namespace

// Reads cursor moves (ESC [ row ; column H) and graphics commands (ESC _ G ... ESC \);
// anything else is an error. Chunks of one image are gathered as the protocol says: the
// first command has all keys, the others only m (and q), all but the last m=1.
KittyImage DecodeKitty(const std::string& bytes) {
  KittyImage image;
  std::string payload;
  int cursor_row = -1, cursor_column = -1;
  bool more = false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.compare(at, 2, "\x1b[") == 0) {
      const std::size_t end = bytes.find('H', at);
      // The comma operator sets the error first and then returns the image as far as it was read.
      if (end == std::string::npos) return image.error = "cursor move cut short", image;
      std::sscanf(bytes.c_str() + at + 2, "%d;%d", &cursor_row, &cursor_column);
      at = end + 1;
      continue;
    }
    if (bytes.compare(at, 3, "\x1b_G") != 0) return image.error = "unknown bytes", image;
    const std::size_t end = bytes.find("\x1b\\", at);
    if (end == std::string::npos) return image.error = "command not terminated", image;
    const std::string command = bytes.substr(at + 3, end - at - 3);
    at = end + 2;
    ++image.commands;
    const std::size_t semicolon = command.find(';');
    std::map<std::string, std::string> keys;
    std::string control = command.substr(0, semicolon);
    for (std::size_t start = 0; start < control.size();) {
      std::size_t comma = control.find(',', start);
      if (comma == std::string::npos) comma = control.size();
      const std::string pair = control.substr(start, comma - start);
      const std::size_t equals = pair.find('=');
      keys[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
      start = comma + 1;
    }
    const std::string chunk = semicolon == std::string::npos ? "" : command.substr(semicolon + 1);
    if (chunk.size() > 4096) return image.error = "a chunk over 4096 bytes", image;
    // `more` still speaks of the previous command here, so this test must come before `more` is
    // updated. Only the first command's keys are kept for the image.
    if (!more) {
      image.keys = keys;
    } else {
      for (const auto& [key, value] : keys) {
        if (key != "m" && key != "q")
          return image.error = "key " + key + " in a later chunk", image;
      }
    }
    more = keys.count("m") != 0 && keys["m"] == "1";
    // Four base64 digits make three whole bytes, so a chunk that is not the last must end on a
    // group.
    if (more && chunk.size() % 4 != 0) return image.error = "a chunk not a multiple of 4", image;
    payload += chunk;
    if (!more) break;
  }
  if (more) return image.error = "the last chunk still says m=1", image;
  if (at != bytes.size()) return image.error = "bytes after the image", image;
  // The terminal counts from 1, the image from 0: "5;11" becomes row 4, column 10. Without a
  // cursor move both are -2.
  image.row = cursor_row - 1;
  image.column = cursor_column - 1;
  std::vector<uint8_t> data = FromBase64(payload, image.error);
  if (!image.error.empty()) return image;
  // Without an f key the format is 32, which is refused below; empty input ends there too.
  const std::string format = image.keys.count("f") ? image.keys["f"] : "32";
  if (format == "100") {
    DecodePng(data, image);
    return image;
  }
  if (format != "24") return image.error = "format " + format, image;
  image.width = std::stoi(image.keys["s"]);
  image.height = std::stoi(image.keys["v"]);
  const std::size_t size = static_cast<std::size_t>(image.width) * image.height * 3;
  if (image.keys.count("o") != 0) data = Inflate(data, size, image.error);
  if (data.size() != size) return image.error = "data of the wrong size", image;
  for (std::size_t i = 0; i < size; i += 3) {
    image.pixels.push_back(uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2]);
  }
  return image;
}
