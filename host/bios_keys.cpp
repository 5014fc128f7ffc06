#include "host/bios_keys.h"

namespace {

constexpr int kNoKey = -1;     // the BIOS puts nothing into the buffer for this combination
constexpr int kExtended = -2;  // character code 0 with the key's scan code

// Keys that type a character. Character codes are the US layout's; `alt_scan` is the scan
// code that Alt plus the key gives, with character code 0.
struct TypingKey {
  KeyUsage usage;
  uint8_t scan;
  int plain;
  int shifted;
  int ctrl;
  uint8_t alt_scan;
};

constexpr TypingKey kTypingKeys[] = {
    {DigitUsage(1), 0x02, '1', '!', kNoKey, 0x78},
    {DigitUsage(2), 0x03, '2', '@', kExtended, 0x79},
    {DigitUsage(3), 0x04, '3', '#', kNoKey, 0x7A},
    {DigitUsage(4), 0x05, '4', '$', kNoKey, 0x7B},
    {DigitUsage(5), 0x06, '5', '%', kNoKey, 0x7C},
    {DigitUsage(6), 0x07, '6', '^', 0x1E, 0x7D},
    {DigitUsage(7), 0x08, '7', '&', kNoKey, 0x7E},
    {DigitUsage(8), 0x09, '8', '*', kNoKey, 0x7F},
    {DigitUsage(9), 0x0A, '9', '(', kNoKey, 0x80},
    {DigitUsage(0), 0x0B, '0', ')', kNoKey, 0x81},
    {KeyUsage::kEnter, 0x1C, 13, 13, 10, 0x1C},
    {KeyUsage::kEscape, 0x01, 27, 27, 27, 0x01},
    {KeyUsage::kBackspace, 0x0E, 8, 8, 127, 0x0E},
    {KeyUsage::kTab, 0x0F, 9, kExtended, kExtended, 0x0F},
    {KeyUsage::kSpace, 0x39, ' ', ' ', ' ', 0x39},
    {KeyUsage::kMinus, 0x0C, '-', '_', 0x1F, 0x82},
    {KeyUsage::kEqual, 0x0D, '=', '+', kNoKey, 0x83},
    {KeyUsage::kLeftBracket, 0x1A, '[', '{', 0x1B, 0x1A},
    {KeyUsage::kRightBracket, 0x1B, ']', '}', 0x1D, 0x1B},
    {KeyUsage::kBackslash, 0x2B, '\\', '|', 0x1C, 0x2B},
    {KeyUsage::kNonUsHash, 0x2B, '\\', '|', 0x1C, 0x2B},
    {KeyUsage::kSemicolon, 0x27, ';', ':', kNoKey, 0x27},
    {KeyUsage::kApostrophe, 0x28, '\'', '"', kNoKey, 0x28},
    {KeyUsage::kGrave, 0x29, '`', '~', kNoKey, 0x29},
    {KeyUsage::kComma, 0x33, ',', '<', kNoKey, 0x33},
    {KeyUsage::kPeriod, 0x34, '.', '>', kNoKey, 0x34},
    {KeyUsage::kSlash, 0x35, '/', '?', kNoKey, 0x35},
    {KeyUsage::kNonUsBackslash, 0x56, '\\', '|', 0x1C, 0x56},
};

// The scan codes of the letters A to Z.
constexpr uint8_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The grey keys beside the typing keys: character code 0, a scan code of their own with
// Ctrl and with Alt.
struct GreyKey {
  KeyUsage usage;
  uint8_t scan;
  uint8_t ctrl_scan;
  uint8_t alt_scan;
};

constexpr GreyKey kGreyKeys[] = {
    {KeyUsage::kInsert, 0x52, 0x92, 0xA2}, {KeyUsage::kDelete, 0x53, 0x93, 0xA3},
    {KeyUsage::kHome, 0x47, 0x77, 0x97},   {KeyUsage::kEnd, 0x4F, 0x75, 0x9F},
    {KeyUsage::kPageUp, 0x49, 0x84, 0x99}, {KeyUsage::kPageDown, 0x51, 0x76, 0xA1},
    {KeyUsage::kUp, 0x48, 0x8D, 0x98},     {KeyUsage::kDown, 0x50, 0x91, 0xA0},
    {KeyUsage::kLeft, 0x4B, 0x73, 0x9B},   {KeyUsage::kRight, 0x4D, 0x74, 0x9D},
};

// The keypad: a character with Num Lock on (or always, for the operators and Enter),
// otherwise the moving key of the same place, with character code 0.
struct KeypadKey {
  KeyUsage usage;
  uint8_t scan;
  char character;
  bool needs_num_lock;
};

constexpr KeypadKey kKeypadKeys[] = {
    {KeypadDigitUsage(7), 0x47, '7', true},        {KeypadDigitUsage(8), 0x48, '8', true},
    {KeypadDigitUsage(9), 0x49, '9', true},        {KeypadDigitUsage(4), 0x4B, '4', true},
    {KeypadDigitUsage(5), 0x4C, '5', true},        {KeypadDigitUsage(6), 0x4D, '6', true},
    {KeypadDigitUsage(1), 0x4F, '1', true},        {KeypadDigitUsage(2), 0x50, '2', true},
    {KeypadDigitUsage(3), 0x51, '3', true},        {KeypadDigitUsage(0), 0x52, '0', true},
    {KeyUsage::kKeypadPeriod, 0x53, '.', true},    {KeyUsage::kKeypadDivide, 0x35, '/', false},
    {KeyUsage::kKeypadMultiply, 0x37, '*', false}, {KeyUsage::kKeypadMinus, 0x4A, '-', false},
    {KeyUsage::kKeypadPlus, 0x4E, '+', false},     {KeyUsage::kKeypadEnter, 0x1C, 13, false},
};

std::optional<Key> KeyOf(int code, uint8_t scan) {
  if (code == kNoKey) return std::nullopt;
  if (code == kExtended) code = 0;
  return Key{static_cast<uint8_t>(code), scan};
}

std::optional<Key> TypingKeyOf(const TypingKey& key, const KeyPress& press) {
  if (press.alt) return KeyOf(kExtended, key.alt_scan);
  if (press.ctrl) return KeyOf(key.ctrl, key.scan);
  return KeyOf(press.shift ? key.shifted : key.plain, key.scan);
}

std::optional<Key> LetterKeyOf(int letter, const KeyPress& press) {
  const uint8_t scan = kLetterScans[letter];
  if (press.alt) return KeyOf(kExtended, scan);
  if (press.ctrl) return KeyOf(1 + letter, scan);
  return KeyOf((press.capitals ? 'A' : 'a') + letter, scan);
}

// F1 to F10 give scan codes 3Bh to 44h, moved on by 25, 35 and 45 with Shift, Ctrl and
// Alt; F11 and F12 came later and have a row of their own.
std::optional<Key> FunctionKeyOf(int number, const KeyPress& press) {
  const int step = press.alt ? 3 : press.ctrl ? 2 : press.shift ? 1 : 0;
  if (number < 10) {
    constexpr uint8_t kFirst[4] = {0x3B, 0x54, 0x5E, 0x68};
    return KeyOf(kExtended, static_cast<uint8_t>(kFirst[step] + number));
  }
  return KeyOf(kExtended, static_cast<uint8_t>(0x85 + 2 * step + (number - 10)));
}

}  // namespace

std::optional<Key> BiosKey(const KeyPress& press) {
  const KeyUsage usage = press.usage;
  if (usage >= KeyUsage::kA && usage <= KeyUsage::kZ) {
    return LetterKeyOf(static_cast<int>(usage) - static_cast<int>(KeyUsage::kA), press);
  }
  if (usage >= KeyUsage::kF1 && usage <= KeyUsage::kF12) {
    return FunctionKeyOf(static_cast<int>(usage) - static_cast<int>(KeyUsage::kF1), press);
  }
  for (const TypingKey& key : kTypingKeys) {
    if (key.usage == usage) return TypingKeyOf(key, press);
  }
  for (const GreyKey& key : kGreyKeys) {
    if (key.usage == usage) {
      return KeyOf(kExtended, press.alt ? key.alt_scan : press.ctrl ? key.ctrl_scan : key.scan);
    }
  }
  for (const KeypadKey& key : kKeypadKeys) {
    if (key.usage == usage) {
      const bool typed = !key.needs_num_lock || press.keypad_digits;
      return KeyOf(typed ? key.character : kExtended, key.scan);
    }
  }
  // Modifiers, lock keys, Print Screen, the menu key and media keys: nothing in the buffer.
  return std::nullopt;
}
