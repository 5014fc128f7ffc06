/*
 * Checks how the window's input code turns SDL events into the host's actions. The key tests give
 * InterpretKeyDown a scancode, a symbol, modifiers and a repeat flag through ExpectCases, and
 * compare the whole Input: the action with its character and scan code. The last test builds
 * complete SDL events and passes them to InterpretEvent, comparing only the action, since the key
 * codes are already covered by the tables.
 */
#include "host/backends/window/window_input.h"

#include <gtest/gtest.h>

namespace {

// `scancode` is SDL's number for the physical key, not the PC scan code expected in the result:
// SDL_SCANCODE_A has to come out as 0x1E. `symbol` is what the layout puts on that key, and Shift
// does not change it, so both "a" and "Shift+a" carry SDLK_a.
struct KeyCase {
  const char* name;
  SDL_Scancode scancode;
  SDL_Keycode symbol;
  uint16_t modifiers;
  Input expected;
};

// The character comes first, then the scan code. Keys without a character have 0 there and are
// told apart by the scan code alone.
Input KeyOf(uint8_t code, uint8_t scan) {
  return {InputAction::kKey, Key{code, scan}};
}
// An Input with its default members, which must equal what InterpretKeyDown returns for a press it
// ignores.
constexpr Input kNothing{};

// `repeat` holds for the whole table, so presses and held keys cannot share one.
void ExpectCases(const std::vector<KeyCase>& cases, bool repeat) {
  for (const KeyCase& c : cases) {
    const Input got = InterpretKeyDown(c.scancode, c.symbol, c.modifiers, repeat);
    // The loop goes on after a mismatch, and the row's name says which press failed. The casts
    // make the action and the byte codes print as numbers.
    EXPECT_EQ(got, c.expected) << c.name << ": action " << static_cast<int>(got.action) << ", code "
                               << int{got.key.code} << ", scan " << int{got.key.scan};
  }
}

}  // namespace

TEST(InterpretKeyDown, GivenKeysAPcWouldBuffer_WhenPressed_ThenTheyGiveItsCharacterAndScanCodes) {
  // Shift and Caps Lock cancel each other for letters: either one gives 'A', both give 'a'. Ctrl
  // with a letter gives its place in the alphabet, so Ctrl+z is 26, while Alt gives character 0
  // and keeps the letter's scan code. Function keys change their scan code with the modifier: F1
  // is 0x3B alone and 0x54 with Shift. For the keypad, the Num Lock row has KMOD_NUM and the
  // digit's symbol, the other neither, and only the first yields '7'. Left and right modifiers are
  // mixed across the rows, as both sides must count.
  ExpectCases(
      {
          {"a", SDL_SCANCODE_A, SDLK_a, KMOD_NONE, KeyOf('a', 0x1E)},
          {"Shift+a", SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, KeyOf('A', 0x1E)},
          {"Caps Lock a", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS, KeyOf('A', 0x1E)},
          {"Caps Lock Shift+a", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS | KMOD_RSHIFT, KeyOf('a', 0x1E)},
          {"Ctrl+z", SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL, KeyOf(26, 0x2C)},
          {"Alt+q", SDL_SCANCODE_Q, SDLK_q, KMOD_LALT, KeyOf(0, 0x10)},
          {"1", SDL_SCANCODE_1, SDLK_1, KMOD_NONE, KeyOf('1', 0x02)},
          {"Shift+0", SDL_SCANCODE_0, SDLK_0, KMOD_LSHIFT, KeyOf(')', 0x0B)},
          {"Alt+9", SDL_SCANCODE_9, SDLK_9, KMOD_LALT, KeyOf(0, 0x80)},
          {"Ctrl+2", SDL_SCANCODE_2, SDLK_2, KMOD_LCTRL, KeyOf(0, 0x03)},
          {"Space", SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_NONE, KeyOf(' ', 0x39)},
          {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE, KeyOf(13, 0x1C)},
          {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NONE, KeyOf(13, 0x1C)},
          {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, KeyOf(27, 0x01)},
          {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE, KeyOf(8, 0x0E)},
          {"Shift+Tab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, KeyOf(0, 0x0F)},
          {"Shift+/", SDL_SCANCODE_SLASH, SDLK_SLASH, KMOD_LSHIFT, KeyOf('?', 0x35)},
          {"Up", SDL_SCANCODE_UP, SDLK_UP, KMOD_NONE, KeyOf(0, 0x48)},
          {"Ctrl+Left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_RCTRL, KeyOf(0, 0x73)},
          {"Delete", SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_NONE, KeyOf(0, 0x53)},
          {"F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_NONE, KeyOf(0, 0x3B)},
          {"F5", SDL_SCANCODE_F5, SDLK_F5, KMOD_NONE, KeyOf(0, 0x3F)},
          {"F10", SDL_SCANCODE_F10, SDLK_F10, KMOD_NONE, KeyOf(0, 0x44)},
          {"Shift+F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT, KeyOf(0, 0x54)},
          {"Alt+F10", SDL_SCANCODE_F10, SDLK_F10, KMOD_LALT, KeyOf(0, 0x71)},
          {"F11", SDL_SCANCODE_F11, SDLK_F11, KMOD_NONE, KeyOf(0, 0x85)},
          {"Ctrl+F12", SDL_SCANCODE_F12, SDLK_F12, KMOD_LCTRL, KeyOf(0, 0x8A)},
          {"keypad 7, Num Lock", SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM, KeyOf('7', 0x47)},
          {"keypad 7", SDL_SCANCODE_KP_7, SDLK_HOME, KMOD_NONE, KeyOf(0, 0x47)},
          {"keypad *", SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, KMOD_NONE, KeyOf('*', 0x37)},
          // The layout's symbol does not change the character: the BIOS knew only US keys.
          {"AZERTY a", SDL_SCANCODE_Q, SDLK_a, KMOD_NONE, KeyOf('q', 0x10)},
      },
      false);
}

TEST(InterpretKeyDown, GivenKeysThatPutNothingInTheBuffer_WhenPressed_ThenTheyAreNoKeys) {
  // The modifier keys arrive with their own modifier already set, as in KMOD_LSHIFT for Left
  // Shift, and must still give nothing. Ctrl+1 has no code on a PC keyboard, unlike Ctrl+2 in the
  // table above, which gives character 0 with scan code 0x03.
  ExpectCases(
      {
          {"Left Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, kNothing},
          {"Right Ctrl", SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL, kNothing},
          {"Left Alt", SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, kNothing},
          {"Right Alt", SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT, kNothing},
          {"Super", SDL_SCANCODE_LGUI, SDLK_LGUI, KMOD_LGUI, kNothing},
          {"Caps Lock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, KMOD_NONE, kNothing},
          {"Num Lock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, KMOD_NONE, kNothing},
          {"Scroll Lock", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, KMOD_NONE, kNothing},
          {"Print Screen", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, KMOD_NONE, kNothing},
          {"Menu", SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, KMOD_NONE, kNothing},
          {"Volume Up", SDL_SCANCODE_VOLUMEUP, SDLK_VOLUMEUP, KMOD_NONE, kNothing},
          {"Ctrl+1", SDL_SCANCODE_1, SDLK_1, KMOD_LCTRL, kNothing},
      },
      false);
}

TEST(InterpretKeyDown, GivenTheBreakAndTheHostsOwnKeys_WhenPressed_ThenTheyNeverReachTheBuffer) {
  // Only the action is given, so the key keeps its default: a row also fails if a host action
  // carries a character or scan code along.
  const Input kBreak{InputAction::kBreak};
  const Input kFullscreen{InputAction::kToggleFullscreen};
  const Input kScreenshot{InputAction::kScreenshot};
  const Input kPause{InputAction::kPause};
  // The near misses show that the modifier is part of the match. F5 is a screenshot only with
  // Ctrl; with Alt it is the key 0x6C. Enter switches to full screen only with Alt; with Ctrl it
  // is character 10. Ctrl+C goes by the symbol, unlike plain letters, which go by the scancode:
  // the key SDL_SCANCODE_I with SDLK_c breaks.
  ExpectCases(
      {
          {"Ctrl+C", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, kBreak},
          {"Ctrl+Shift+C", SDL_SCANCODE_C, SDLK_c, KMOD_RCTRL | KMOD_LSHIFT, kBreak},
          // Ctrl+C is the key marked C, wherever the layout puts it.
          {"Dvorak Ctrl+C", SDL_SCANCODE_I, SDLK_c, KMOD_LCTRL, kBreak},
          {"Ctrl+Break", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_LCTRL, kBreak},
          {"Alt+Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, kFullscreen},
          {"Alt+keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_RALT, kFullscreen},
          {"Ctrl+F5", SDL_SCANCODE_F5, SDLK_F5, KMOD_RCTRL, kScreenshot},
          {"Ctrl+F6", SDL_SCANCODE_F6, SDLK_F6, KMOD_LCTRL, Input{InputAction::kRecord}},
          {"Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_NONE, kPause},
          // Near misses stay keys of the demonstration.
          {"c", SDL_SCANCODE_C, SDLK_c, KMOD_NONE, KeyOf('c', 0x2E)},
          {"Ctrl+Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL, KeyOf(10, 0x1C)},
          {"Alt+F5", SDL_SCANCODE_F5, SDLK_F5, KMOD_LALT, KeyOf(0, 0x6C)},
          {"F6", SDL_SCANCODE_F6, SDLK_F6, KMOD_NONE, KeyOf(0, 0x40)},
      },
      false);
}

TEST(InterpretKeyDown, GivenAHeldKey_WhenItRepeats_ThenKeysRepeatButTheHostsOwnKeysActOnce) {
  // A held Alt+Enter or Ctrl+F6 would otherwise switch its state back and forth at the keyboard's
  // repeat rate. The break is let through on repeats like the ordinary keys.
  ExpectCases(
      {
          {"a", SDL_SCANCODE_A, SDLK_a, KMOD_NONE, KeyOf('a', 0x1E)},
          {"Alt+Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, kNothing},
          {"Ctrl+F5", SDL_SCANCODE_F5, SDLK_F5, KMOD_LCTRL, kNothing},
          {"Ctrl+F6", SDL_SCANCODE_F6, SDLK_F6, KMOD_RCTRL, kNothing},
          {"Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_NONE, kNothing},
          {"Ctrl+C", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, Input{InputAction::kBreak}},
      },
      true);
}

TEST(InterpretEvent, GivenWindowEvents_WhenInterpreted_ThenClosingIsTheBreakAndDamageARedraw) {
  struct EventCase {
    const char* name;
    SDL_Event event;
    InputAction expected;
  };
  // Window events share the one type SDL_WINDOWEVENT; what happened is in the inner `event` field,
  // so both have to be set.
  auto window_event = [](uint8_t what) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    return event;
  };
  auto plain_event = [](uint32_t type) {
    SDL_Event event{};
    event.type = type;
    return event;
  };
  SDL_Event key_press{};
  key_press.type = SDL_KEYDOWN;
  // The braces fill the keysym in SDL's order: scancode, symbol, modifiers and an unused field.
  key_press.key.keysym = {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, 0};
  // The release is the same key with only the type changed, so that the type alone must make it
  // kNone.
  SDL_Event key_release = key_press;
  key_release.type = SDL_KEYUP;
  // After a targets reset the textures still exist but what was drawn into them is gone, so a
  // redraw is enough. After a device reset the textures themselves are lost and have to be made
  // anew first.
  const EventCase cases[] = {
      {"quit", plain_event(SDL_QUIT), InputAction::kBreak},
      {"close", window_event(SDL_WINDOWEVENT_CLOSE), InputAction::kBreak},
      {"exposed", window_event(SDL_WINDOWEVENT_EXPOSED), InputAction::kRedraw},
      {"resized", window_event(SDL_WINDOWEVENT_SIZE_CHANGED), InputAction::kRedraw},
      {"focus", window_event(SDL_WINDOWEVENT_FOCUS_GAINED), InputAction::kNone},
      {"targets reset", plain_event(SDL_RENDER_TARGETS_RESET), InputAction::kRedraw},
      {"device reset", plain_event(SDL_RENDER_DEVICE_RESET), InputAction::kRecreateTextures},
      {"key press", key_press, InputAction::kKey},
      {"key release", key_release, InputAction::kNone},
      {"mouse", plain_event(SDL_MOUSEBUTTONDOWN), InputAction::kNone},
  };
  for (const EventCase& c : cases) EXPECT_EQ(InterpretEvent(c.event).action, c.expected) << c.name;
}
