// A reader of the kitty graphics protocol as a terminal reads it, for tests: cursor moves
// and "ESC _ G ... ESC \" commands, the chunks of one image gathered as the protocol says
// (the first command has all keys, later ones only m and q, all but the last m=1, every
// chunk at most 4096 characters and all but the last a multiple of 4), the payload
// base64-decoded and, for PNG (f=100), parsed by hand: an 8-bit indexed PNG of unfiltered
// rows, as the display writes them.
//
// Use: DecodeKitty(bytes) on everything one frame sent. Anything else in the bytes, or a
// rule broken, gives an image whose `error` says what; PNG needs zlib (a build without it
// says so in `error`).
#ifndef ZIDURIZ_TESTS_SUPPORT_KITTY_DECODER_H
#define ZIDURIZ_TESTS_SUPPORT_KITTY_DECODER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct KittyImage {
  int column = -1, row = -1;                // where the cursor was put, from 0
  std::map<std::string, std::string> keys;  // of the first command
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
  int commands = 0;
  std::string error;
};

KittyImage DecodeKitty(const std::string& bytes);

std::vector<uint8_t> FromBase64(const std::string& text, std::string& error);

#endif  // ZIDURIZ_TESTS_SUPPORT_KITTY_DECODER_H
