// What the PC's BIOS put into its keyboard buffer for a key press: one table for every
// backend whose keys come as physical keys (the window, the web page).
//
// A physical key is named by its USB keyboard usage (usage page 7), which is what both SDL's
// scancodes and a browser's KeyboardEvent.code name: the key's place, whatever the layout.
// The character and scan code are those a US keyboard gave without a keyboard driver. The
// caller says how Shift and the lock keys act on this press, as its source reports them;
// the host's own keys (Pause, the break key, full screen) are the caller's and never come
// here. Pure: BiosKey gives nothing for a key that put nothing into the buffer (a lone
// modifier, a lock key, Ctrl with a digit, a key the PC did not have) and cannot fail.
#ifndef ZIDURIZ_HOST_BIOS_KEYS_H
#define ZIDURIZ_HOST_BIOS_KEYS_H

#include <cstdint>
#include <optional>

#include "host/keyboard.h"

// The usages of the keys a PC keyboard had. The values in between follow on one by one:
// the letters from kA to kZ, the digits from k1 to k9 and then k0 (DigitUsage), the
// function keys from kF1 to kF12, the keypad's digits from kKeypad1 to kKeypad9 and then
// kKeypad0 (KeypadDigitUsage).
enum class KeyUsage : uint16_t {
  kA = 0x04,
  kZ = 0x1D,
  k1 = 0x1E,
  k0 = 0x27,
  kEnter = 0x28,
  kEscape,
  kBackspace,
  kTab,
  kSpace,
  kMinus,
  kEqual,
  kLeftBracket,
  kRightBracket,
  kBackslash,
  kNonUsHash,  // the key beside Enter on keyboards with a # there; a backslash to the BIOS
  kSemicolon,
  kApostrophe,
  kGrave,
  kComma,
  kPeriod,
  kSlash,
  kCapsLock,
  kF1 = 0x3A,
  kF12 = 0x45,
  kPrintScreen,
  kScrollLock,
  kPause,
  kInsert,
  kHome,
  kPageUp,
  kDelete,
  kEnd,
  kPageDown,
  kRight,
  kLeft,
  kDown,
  kUp,
  kNumLock,
  kKeypadDivide,
  kKeypadMultiply,
  kKeypadMinus,
  kKeypadPlus,
  kKeypadEnter,
  kKeypad1 = 0x59,
  kKeypad0 = 0x62,
  kKeypadPeriod,
  kNonUsBackslash,  // the extra key beside the left Shift
};

// The usage of the digit key 0 to 9, in the top row or on the keypad.
constexpr KeyUsage DigitUsage(int digit) {
  return static_cast<KeyUsage>(static_cast<int>(KeyUsage::k1) + (digit + 9) % 10);
}
constexpr KeyUsage KeypadDigitUsage(int digit) {
  return static_cast<KeyUsage>(static_cast<int>(KeyUsage::kKeypad1) + (digit + 9) % 10);
}

struct KeyPress {
  KeyUsage usage{};
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool capitals = false;       // a letter types its capital (Shift and Caps Lock together)
  bool keypad_digits = false;  // the keypad types digits (Num Lock on, Shift not held)
};

std::optional<Key> BiosKey(const KeyPress& press);

#endif  // ZIDURIZ_HOST_BIOS_KEYS_H
