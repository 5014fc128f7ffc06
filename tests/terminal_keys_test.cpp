// Bytes from a terminal in raw mode as keyboard-buffer entries: plain keys, escape
// sequences as one key each, sequences split over reads, a lone Escape, and Ctrl+C.
#include "host/backends/terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<Key> Drain(Keyboard& keys) {
  std::vector<Key> taken;
  while (!keys.Empty()) taken.push_back(keys.Take());
  return taken;
}

// The bytes with control and non-ASCII bytes as \xNN, for failure messages.
std::string Printable(const std::string& bytes) {
  std::string text;
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7F) {
      text += ch;
    } else {
      static const char kHex[] = "0123456789abcdef";
      text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return text;
}

std::string Describe(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& key : keys)
    text += "{" + std::to_string(key.code) + "," + std::to_string(key.scan) + "}";
  return text;
}

TEST(KeyDecoder, GivenBytesOfOneRead_WhenDecoding_ThenEachByteOrSequenceIsOneKey) {
  struct Row {
    std::string bytes;
    std::vector<Key> expected;
  };
  const Row table[] = {
      {"a", {{'a', 0x1E}}},
      {"Q", {{'Q', 0x10}}},
      {" ", {{' ', 0x39}}},
      {"?", {{'?', 0x35}}},
      {"\r", {{0x0D, 0x1C}}},
      {"\x7f", {{0x08, 0x0E}}},  // Backspace as terminals send it
      {"\t", {{0x09, 0x0F}}},
      {"\x01", {{0x01, 0x1E}}},  // Ctrl+A on the A key
      {std::string(1, '\0'), {{0, 0x03}}},
      {"\x1b[A", {{0, 0x48}}},
      {"\x1b[1;5D", {{0, 0x4B}}},  // Ctrl+Left: modifiers change nothing here
      {"\x1bOP", {{0, 0x3B}}},
      {"\x1b[15~", {{0, 0x3F}}},
      {"\x1b[24~", {{0, 0x86}}},
      {"\x1b[3~", {{0, 0x53}}},
      {"\x1bx", {{0, 0x2D}}},                // Alt+X
      {"\x1b[99z", {{0, 0}}},                // not known, still one key
      {"\xc3\xa9", {{0xC3, 0}, {0xA9, 0}}},  // a character beyond ASCII: each byte a key
      {"ab\x1b[B\r", {{'a', 0x1E}, {'b', 0x30}, {0, 0x50}, {0x0D, 0x1C}}},
      {"\x1b\x1b[A", {{0x1B, 0x01}, {0, 0x48}}},  // Escape, then an arrow
      {"\x1b[1\r", {{0, 0}, {0x0D, 0x1C}}},       // a sequence cut short by Enter
  };
  for (const Row& row : table) {
    KeyDecoder decoder;
    Keyboard keys;
    decoder.Feed(row.bytes, keys);
    EXPECT_FALSE(decoder.Pending());
    EXPECT_EQ(Describe(Drain(keys)), Describe(row.expected)) << Printable(row.bytes);
    EXPECT_FALSE(keys.BreakRequested());
  }
}

TEST(KeyDecoder, GivenASequenceSplitOverReads_WhenDecoding_ThenItIsStillOneKey) {
  KeyDecoder decoder;
  Keyboard keys;
  decoder.Feed("\x1b", keys);
  decoder.Feed("[2", keys);
  EXPECT_TRUE(keys.Empty());
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("1~", keys);
  EXPECT_EQ(Describe(Drain(keys)), Describe({{0, 0x44}}));  // F10
}

TEST(KeyDecoder, GivenALoneEscape_WhenNothingFollows_ThenFlushMakesItTheEscapeKey) {
  KeyDecoder decoder;
  Keyboard keys;
  decoder.Feed("\x1b", keys);
  EXPECT_TRUE(keys.Empty());
  decoder.Flush(keys);
  EXPECT_EQ(Describe(Drain(keys)), Describe({{0x1B, 0x01}}));
  decoder.Flush(keys);  // nothing pending: nothing more
  EXPECT_TRUE(keys.Empty());
}

TEST(KeyDecoder, GivenCtrlC_WhenDecoding_ThenItIsTheBreakKeyAndNoEntry) {
  for (const std::string bytes : {"\x03", "a\x03", "\x1b\x03", "\x1b[\x03"}) {
    KeyDecoder decoder;
    Keyboard keys;
    decoder.Feed(bytes, keys);
    EXPECT_TRUE(keys.BreakRequested()) << Printable(bytes);
    for (const Key& key : Drain(keys)) EXPECT_NE(key.code, 3);
  }
}

TEST(KeyDecoder, GivenCtrlZ_WhenDecoding_ThenItAsksToSuspendAndIsNoEntry) {
  for (const std::string bytes : {"\x1a", "a\x1a", "\x1b\x1a", "\x1b[\x1a"}) {
    KeyDecoder decoder;
    Keyboard keys;
    decoder.Feed(bytes, keys);
    EXPECT_TRUE(decoder.SuspendAsked()) << Printable(bytes);
    EXPECT_FALSE(decoder.SuspendAsked()) << "asked once";
    EXPECT_FALSE(keys.BreakRequested());
    for (const Key& key : Drain(keys)) EXPECT_NE(key.code, 0x1a) << Printable(bytes);
  }
  KeyDecoder decoder;
  Keyboard keys;
  decoder.Feed("z", keys);
  EXPECT_FALSE(decoder.SuspendAsked());
}

}  // namespace
