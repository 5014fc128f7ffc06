#include "host/backends/terminal/terminal_keys.h"

#include <array>
#include <cstdint>

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kCtrlZ = 26;
constexpr std::size_t kLongestSequence = 16;  // anything longer is noise: it ends as one key

// What the keys of scan codes 0 to 39h give on a US keyboard, unshifted and shifted
// (0: a key that gives no character, such as Ctrl or Shift).
constexpr std::string_view kUnshifted(
    "\0\x1b"
    "1234567890-=\b\tqwertyuiop[]\r\0asdfghjkl;'`\0\\zxcvbnm,./\0*\0 ",
    58);
constexpr std::string_view kShifted(
    "\0\x1b"
    "!@#$%^&*()_+\b\tQWERTYUIOP{}\r\0ASDFGHJKL:\"~\0|ZXCVBNM<>?\0*\0 ",
    58);

constexpr std::array<uint8_t, 128> kScanOf = [] {
  std::array<uint8_t, 128> scan{};
  for (std::size_t code = 1; code < kUnshifted.size(); ++code) {
    for (const std::string_view layout : {kUnshifted, kShifted}) {
      if (layout[code] != '\0')
        scan[static_cast<uint8_t>(layout[code])] = static_cast<uint8_t>(code);
    }
  }
  // Ctrl with a letter gives 1 to 26 on the letter's key, where no other key took the code.
  for (uint8_t control = 1; control <= 26; ++control) {
    if (scan[control] == 0) scan[control] = scan['a' + control - 1];
  }
  return scan;
}();

Key KeyForByte(uint8_t byte) {
  if (byte == 0x7F) return {0x08, 0x0E};  // what terminals send for Backspace
  if (byte == 0) return {0, 0x03};        // Ctrl+2 (Ctrl+@), as the BIOS gave it
  if (byte < 0x80) return {byte, kScanOf[byte]};
  return {byte, 0};  // part of a character beyond ASCII
}

// The scan code of the key that ends an arrow, Home or End, or F1 to F4 sequence.
uint8_t ScanForFinal(char final) {
  switch (final) {
    case 'A':
      return 0x48;
    case 'B':
      return 0x50;
    case 'C':
      return 0x4D;
    case 'D':
      return 0x4B;
    case 'H':
      return 0x47;
    case 'F':
      return 0x4F;
    case 'P':
      return 0x3B;
    case 'Q':
      return 0x3C;
    case 'R':
      return 0x3D;
    case 'S':
      return 0x3E;
    case 'Z':
      return 0x0F;  // Shift+Tab
    default:
      return 0;
  }
}

// ESC [ n ~: editing and function keys by number.
uint8_t ScanForNumber(unsigned number) {
  switch (number) {
    case 1:
    case 7:
      return 0x47;  // Home
    case 2:
      return 0x52;  // Insert
    case 3:
      return 0x53;  // Delete
    case 4:
    case 8:
      return 0x4F;  // End
    case 5:
      return 0x49;  // Page Up
    case 6:
      return 0x51;  // Page Down
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint8_t>(0x3B + number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint8_t>(0x40 + number - 17);
    case 23:
      return 0x85;  // F11
    case 24:
      return 0x86;  // F12
    default:
      return 0;
  }
}

Key KeyForSequence(std::string_view sequence) {
  if (sequence.size() == 1) return {kEscape, 0x01};
  const char introducer = sequence[1];
  if (sequence.size() == 2) {
    // Alt with a key: no character, the key's scan code, as the BIOS gave Alt+letter.
    const auto byte = static_cast<uint8_t>(introducer);
    return {0, byte < 0x80 ? kScanOf[byte] : uint8_t{0}};
  }
  const char final = sequence.back();
  if (introducer == 'O') return {0, ScanForFinal(final)};
  if (final != '~') return {0, ScanForFinal(final)};
  unsigned number = 0;
  for (std::size_t i = 2; i < sequence.size() && sequence[i] >= '0' && sequence[i] <= '9'; ++i) {
    number = number * 10 + static_cast<unsigned>(sequence[i] - '0');
    if (number > 1000) return {0, 0};
  }
  return {0, ScanForNumber(number)};
}

}  // namespace

void KeyDecoder::Finish(Keyboard& keys) {
  keys.Push(KeyForSequence(sequence_));
  sequence_.clear();
}

void KeyDecoder::Flush(Keyboard& keys) {
  if (Pending()) Finish(keys);
}

void KeyDecoder::Feed(std::string_view bytes, Keyboard& keys) {
  for (const char ch : bytes) {
    const auto byte = static_cast<uint8_t>(ch);
    if (!sequence_.empty()) {
      const bool introduced = sequence_.size() >= 2;
      if (!introduced && byte != kEscape && byte != kCtrlC && byte != kCtrlZ) {
        sequence_ += ch;
        if (ch != '[' && ch != 'O') Finish(keys);  // Alt with a key
        continue;
      }
      if (introduced && byte >= 0x20 && byte < 0x7F) {
        sequence_ += ch;
        // A sequence ends at a byte of 40h to 7Eh; after ESC O the next byte ends it.
        if (sequence_[1] == 'O' || byte >= 0x40 || sequence_.size() >= kLongestSequence) {
          Finish(keys);
        }
        continue;
      }
      Finish(keys);  // cut short by a control byte, which is a key of its own
    }
    if (byte == kCtrlC) {
      keys.RequestBreak();
    } else if (byte == kCtrlZ) {
      suspend_asked_ = true;
    } else if (byte == kEscape) {
      sequence_ = ch;
    } else {
      keys.Push(KeyForByte(byte));
    }
  }
}
