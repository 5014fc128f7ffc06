/*
 * Turns a frame of colour indices into terminal text: the pixels become RGB triples or a PNG,
 * those bytes become base64, and the base64 is cut into chunks, each wrapped in a command of its
 * own. The encoder only appends to the caller's string, and only once the pixel data is complete.
 * ForMultiplexer works on such finished text and finds commands by the same opening and closing
 * bytes that the encoder writes.
 */
#include "host/backends/terminal/terminal_kitty.h"

#include <algorithm>
#include <vector>

#if ZIDURIZ_TERMINAL_PNG
#include "toolbox/png/png_writer.h"
#endif

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool KittyPngAvailable() {
#if ZIDURIZ_TERMINAL_PNG
  return true;
#else
  return false;
#endif
}

std::string ForMultiplexer(std::string_view commands, bool tmux) {
  std::string out;
  out.reserve(commands.size() + commands.size() / 64 + 16);
  while (!commands.empty()) {
    const std::size_t begin = commands.find("\x1b_G");
    out.append(commands.substr(0, begin));
    // With no further command, substr(0, npos) above has already copied the whole remainder, so
    // the loop can stop.
    if (begin == std::string_view::npos) break;
    std::size_t end = commands.find("\x1b\\", begin);
    // A command with no terminator is taken to run to the end of the input; otherwise the 2 steps
    // over both bytes of ESC \.
    end = end == std::string_view::npos ? commands.size() : end + 2;
    if (tmux) {
      out += "\x1bPtmux;";
      for (const char c : commands.substr(begin, end - begin)) {
        if (c == '\x1b') out += '\x1b';
        out += c;
      }
      out += "\x1b\\";
    }
    commands.remove_prefix(end);
  }
  return out;
}

void AppendBase64(const uint8_t* bytes, std::size_t size, std::string& out) {
  out.reserve(out.size() + (size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kBase64Digits[group >> 18];
    out += kBase64Digits[group >> 12 & 63];
    out += kBase64Digits[group >> 6 & 63];
    out += kBase64Digits[group & 63];
  }
  // One or two bytes are left over and are padded with zero bits. The single byte FFh gives the
  // group FF0000h, digits 63 and 48, so "/w==".
  if (i < size) {
    const uint32_t group =
        uint32_t{bytes[i]} << 16 | (i + 1 < size ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kBase64Digits[group >> 18];
    out += kBase64Digits[group >> 12 & 63];
    out += i + 1 < size ? kBase64Digits[group >> 6 & 63] : '=';
    out += '=';
  }
}

// The pixel data is built in a local buffer before `out` is touched, which is what lets a failed
// PNG leave `out` as it was.
bool EncodeKittyFrame(const uint8_t* indices, int width, int height, const uint32_t* colours,
                      int column, int row, KittyPayload payload, std::string& out) {
  std::vector<uint8_t> data;
  if (payload == KittyPayload::kPng) {
#if ZIDURIZ_TERMINAL_PNG
    // The picture changes every pass, and enlargement makes long runs that the fastest
    // level already finds: a tenth of the RGB bytes for the demonstration's frames.
    const PngSink into_data = [&data](const uint8_t* bytes, std::size_t size) {
      data.insert(data.end(), bytes, bytes + size);
      return std::string();
    };
    // An empty string means success both from the sink and from the writer.
    if (!WriteIndexedPng(into_data, width, height, indices, colours, -1, PngEffort::kFastest)
             .empty()) {
      return false;
    }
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

  // The terminal counts rows and columns from 1.
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  std::size_t at = 0;
  bool first = true;
  // The body runs at least once, so even an empty picture sends a command with m=0. A 50 x 50 RGB
  // picture is 7500 bytes, or 10000 characters: chunks of 4096, 4096 and 1808, marked m=1, m=1 and
  // m=0. The chunk size is a multiple of 4, so no base64 group is split between commands.
  do {
    const std::size_t length = std::min(kKittyChunk, encoded.size() - at);
    const bool more = at + length < encoded.size();
    out += "\x1b_G";
    if (first) {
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
