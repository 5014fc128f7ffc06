/*
 * Checks how InterpretWebKey turns a browser key press, given as its code, its key and its
 * modifiers, into a WebInput: an action, a pair of character and scan code, and whether the
 * browser acts on the press too. Each test hands a table of presses to ExpectCases, which makes
 * the call and compares the whole result. The repeat flag is set for a whole table, not for a row,
 * so held keys have a test of their own.
 */
#include "host/backends/web/web_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The constants below fill these by position, so the order matters: {true, true, false, false} is
// Shift with Ctrl. Caps Lock has no member, so a row can show it only through the case of its key.
struct Mods {
  bool shift = false, ctrl = false, alt = false, meta = false;
};
constexpr Mods kNone{};
constexpr Mods kShift{true, false, false, false};
constexpr Mods kCtrl{false, true, false, false};
constexpr Mods kAlt{false, false, true, false};
constexpr Mods kMeta{false, false, false, true};

// `code` names the physical key and `key` what the layout and the locks make of it. Rows set the
// two against each other to pin which one decides.
struct KeyCase {
  const char* name;
  const char* code;
  const char* key;
  Mods mods;
  WebInput expected;
};

// A key for the buffer; `keep_default`: the browser acts on it too.
WebInput KeyOf(uint8_t code, uint8_t scan, bool keep_default = false) {
  return {WebAction::kKey, Key{code, scan}, keep_default};
}
// Rows that expect this also pin the defaults of WebInput, as the comparison takes in every member
// that its equality looks at.
const WebInput kNothing{};
const WebInput kBreak{WebAction::kBreak, {}, false};

void ExpectCases(const std::vector<KeyCase>& cases, bool repeat) {
  for (const KeyCase& c : cases) {
    const WebInput got = InterpretWebKey(
        {c.code, c.key, c.mods.shift, c.mods.ctrl, c.mods.alt, c.mods.meta, repeat});
    // A failing row does not stop the loop, so one run reports all the wrong rows. The codes are
    // widened to int because a uint8_t would print as a character.
    EXPECT_EQ(got, c.expected) << c.name << ": action " << static_cast<int>(got.action) << ", code "
                               << int{got.key.code} << ", scan " << int{got.key.scan}
                               << ", keep default " << got.keep_default;
  }
}

}  // namespace

TEST(InterpretWebKey, GivenKeysAPcWouldBuffer_WhenPressed_ThenTheyGiveItsCharacterAndScanCodes) {
  // For letters, the case of `key` settles the case of the character: "A" without Shift is Caps
  // Lock and gives 'A', "a" with Shift gives 'a'. The Cyrillic key is no such letter, so there
  // Shift alone makes it 'A'. On the keypad `code` stays Numpad7 and `key` decides: "7" gives the
  // digit, "Home" gives character 0 with the same scan code 0x47. Ctrl with a letter gives its
  // place in the alphabet, so Ctrl+z is 26.
  ExpectCases(
      {
          {"a", "KeyA", "a", kNone, KeyOf('a', 0x1E)},
          {"Shift+a", "KeyA", "A", kShift, KeyOf('A', 0x1E)},
          {"Caps Lock a", "KeyA", "A", kNone, KeyOf('A', 0x1E)},
          {"Caps Lock Shift+a", "KeyA", "a", kShift, KeyOf('a', 0x1E)},
          {"Cyrillic Shift+a", "KeyA", "\xD0\xA4", kShift, KeyOf('A', 0x1E)},
          {"1", "Digit1", "1", kNone, KeyOf('1', 0x02)},
          {"Shift+0", "Digit0", ")", kShift, KeyOf(')', 0x0B)},
          {"Space", "Space", " ", kNone, KeyOf(' ', 0x39)},
          {"Enter", "Enter", "Enter", kNone, KeyOf(13, 0x1C)},
          {"keypad Enter", "NumpadEnter", "Enter", kNone, KeyOf(13, 0x1C)},
          {"Escape", "Escape", "Escape", kNone, KeyOf(27, 0x01)},
          {"Backspace", "Backspace", "Backspace", kNone, KeyOf(8, 0x0E)},
          {"Shift+/", "Slash", "?", kShift, KeyOf('?', 0x35)},
          {"Up", "ArrowUp", "ArrowUp", kNone, KeyOf(0, 0x48)},
          {"Delete", "Delete", "Delete", kNone, KeyOf(0, 0x53)},
          {"keypad 7, Num Lock", "Numpad7", "7", kNone, KeyOf('7', 0x47)},
          {"keypad 7", "Numpad7", "Home", kNone, KeyOf(0, 0x47)},
          {"keypad *", "NumpadMultiply", "*", kNone, KeyOf('*', 0x37)},
          {"keypad 0, Num Lock", "Numpad0", "0", kNone, KeyOf('0', 0x52)},
          {"keypad .", "NumpadDecimal", "Delete", kNone, KeyOf(0, 0x53)},
          {"the key left of Z", "IntlBackslash", "<", kNone, KeyOf('\\', 0x56)},
          {"Ctrl+6", "Digit6", "6", kCtrl, KeyOf(0x1E, 0x07, true)},
          {"Alt+0", "Digit0", "0", kAlt, KeyOf(0, 0x81, true)},
          // What the layout types does not change the character: the BIOS knew only US keys.
          {"AZERTY a", "KeyQ", "a", kNone, KeyOf('q', 0x10)},
          // Function keys and Ctrl or Alt combinations reach the browser as well.
          {"F1", "F1", "F1", kNone, KeyOf(0, 0x3B, true)},
          {"Shift+F1", "F1", "F1", kShift, KeyOf(0, 0x54, true)},
          {"Alt+F10", "F10", "F10", kAlt, KeyOf(0, 0x71, true)},
          {"F11", "F11", "F11", kNone, KeyOf(0, 0x85, true)},
          {"Ctrl+F12", "F12", "F12", kCtrl, KeyOf(0, 0x8A, true)},
          {"Ctrl+z", "KeyZ", "z", kCtrl, KeyOf(26, 0x2C, true)},
          {"Alt+q", "KeyQ", "q", kAlt, KeyOf(0, 0x10, true)},
          {"Ctrl+Left", "ArrowLeft", "ArrowLeft", kCtrl, KeyOf(0, 0x73, true)},
      },
      false);
}

TEST(InterpretWebKey, GivenKeysThatAreNoKeysOfTheMachine_WhenPressed_ThenTheBrowserKeepsThem) {
  // Ctrl+1 is here although Ctrl+6 gives a key above: a digit with Ctrl counts only where it has a
  // code. An empty code yields nothing even though its key is "a", so the key alone is not enough.
  ExpectCases(
      {
          {"Shift", "ShiftLeft", "Shift", kShift, kNothing},
          {"Ctrl", "ControlRight", "Control", kCtrl, kNothing},
          {"Alt", "AltLeft", "Alt", kAlt, kNothing},
          {"Caps Lock", "CapsLock", "CapsLock", kNone, kNothing},
          {"Num Lock", "NumLock", "NumLock", kNone, kNothing},
          {"Print Screen", "PrintScreen", "PrintScreen", kNone, kNothing},
          {"Menu", "ContextMenu", "ContextMenu", kNone, kNothing},
          {"Volume Up", "AudioVolumeUp", "AudioVolumeUp", kNone, kNothing},
          {"Ctrl+1", "Digit1", "1", kCtrl, kNothing},
          // Tab moves the focus in a page; Meta combinations are the system's.
          {"Tab", "Tab", "Tab", kNone, kNothing},
          {"Shift+Tab", "Tab", "Tab", kShift, kNothing},
          {"Meta+a", "KeyA", "a", kMeta, kNothing},
          {"an unknown code", "Lang1", "HangulMode", kNone, kNothing},
          {"no code", "", "a", kNone, kNothing},
          {"F13", "F13", "F13", kNone, kNothing},
      },
      false);
}

TEST(InterpretWebKey, GivenTheBreakAndTheHostsOwnKeys_WhenPressed_ThenTheyNeverReachTheBuffer) {
  // The last member is false in these and in kBreak: the browser must not act on a press that the
  // host has taken.
  const WebInput kFullscreen{WebAction::kToggleFullscreen, {}, false};
  const WebInput kPause{WebAction::kPause, {}, false};
  ExpectCases(
      {
          {"Ctrl+C", "KeyC", "c", kCtrl, kBreak},
          {"Ctrl+Shift+C", "KeyC", "C", {true, true, false, false}, kBreak},
          {"Dvorak Ctrl+C", "KeyI", "c", kCtrl, kBreak},
          {"Ctrl+Break", "Pause", "Cancel", kCtrl, kBreak},
          {"Alt+Enter", "Enter", "Enter", kAlt, kFullscreen},
          {"Alt+keypad Enter", "NumpadEnter", "Enter", kAlt, kFullscreen},
          {"Pause", "Pause", "Pause", kNone, kPause},
          // Near misses stay keys of the demonstration.
          {"c", "KeyC", "c", kNone, KeyOf('c', 0x2E)},
          {"Ctrl+Enter", "Enter", "Enter", kCtrl, KeyOf(10, 0x1C, true)},
      },
      false);
}

TEST(InterpretWebKey, GivenAHeldKey_WhenItRepeats_ThenKeysRepeatButTheHostsOwnKeysActOnce) {
  // Only the repeat flag differs from the tables above. Ctrl+C still breaks when repeated, while a
  // repeated Alt+Enter would flip the screen back and forth. The two ignored rows spell out false
  // instead of using kNothing, so that a held host key is still kept from the browser.
  ExpectCases(
      {
          {"a", "KeyA", "a", kNone, KeyOf('a', 0x1E)},
          {"Alt+Enter", "Enter", "Enter", kAlt, WebInput{WebAction::kNone, {}, false}},
          {"Pause", "Pause", "Pause", kNone, WebInput{WebAction::kNone, {}, false}},
          {"Ctrl+C", "KeyC", "c", kCtrl, kBreak},
      },
      true);
}
