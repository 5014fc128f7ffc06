#include "host/backends/window/window_input.h"

namespace {

constexpr int kNoKey = -1;     // the BIOS puts nothing into the buffer for this combination
constexpr int kExtended = -2;  // character code 0 with the key's scan code

// Keys that type a character. Character codes are the US layout's; `alt_scan` is the scan
// code that Alt plus the key gives, with character code 0.
struct TypingKey {
  SDL_Scancode scancode;
  uint8_t scan;
  int plain;
  int shifted;
  int ctrl;
  uint8_t alt_scan;
};

constexpr TypingKey kTypingKeys[] = {
    {SDL_SCANCODE_1, 0x02, '1', '!', kNoKey, 0x78},
    {SDL_SCANCODE_2, 0x03, '2', '@', kExtended, 0x79},
    {SDL_SCANCODE_3, 0x04, '3', '#', kNoKey, 0x7A},
    {SDL_SCANCODE_4, 0x05, '4', '$', kNoKey, 0x7B},
    {SDL_SCANCODE_5, 0x06, '5', '%', kNoKey, 0x7C},
    {SDL_SCANCODE_6, 0x07, '6', '^', 0x1E, 0x7D},
    {SDL_SCANCODE_7, 0x08, '7', '&', kNoKey, 0x7E},
    {SDL_SCANCODE_8, 0x09, '8', '*', kNoKey, 0x7F},
    {SDL_SCANCODE_9, 0x0A, '9', '(', kNoKey, 0x80},
    {SDL_SCANCODE_0, 0x0B, '0', ')', kNoKey, 0x81},
    {SDL_SCANCODE_MINUS, 0x0C, '-', '_', 0x1F, 0x82},
    {SDL_SCANCODE_EQUALS, 0x0D, '=', '+', kNoKey, 0x83},
    {SDL_SCANCODE_RETURN, 0x1C, 13, 13, 10, 0x1C},
    {SDL_SCANCODE_ESCAPE, 0x01, 27, 27, 27, 0x01},
    {SDL_SCANCODE_BACKSPACE, 0x0E, 8, 8, 127, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F, 9, kExtended, kExtended, 0x0F},
    {SDL_SCANCODE_SPACE, 0x39, ' ', ' ', ' ', 0x39},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{', 0x1B, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}', 0x1D, 0x1B},
    {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|', 0x1C, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B, '\\', '|', 0x1C, 0x2B},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, '\\', '|', 0x1C, 0x56},
    {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':', kNoKey, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"', kNoKey, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29, '`', '~', kNoKey, 0x29},
    {SDL_SCANCODE_COMMA, 0x33, ',', '<', kNoKey, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34, '.', '>', kNoKey, 0x34},
    {SDL_SCANCODE_SLASH, 0x35, '/', '?', kNoKey, 0x35},
};

// The scan codes of the letters A to Z.
constexpr uint8_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The grey keys beside the typing keys: character code 0, a scan code of their own with
// Ctrl and with Alt.
struct GreyKey {
  SDL_Scancode scancode;
  uint8_t scan;
  uint8_t ctrl_scan;
  uint8_t alt_scan;
};

constexpr GreyKey kGreyKeys[] = {
    {SDL_SCANCODE_INSERT, 0x52, 0x92, 0xA2}, {SDL_SCANCODE_DELETE, 0x53, 0x93, 0xA3},
    {SDL_SCANCODE_HOME, 0x47, 0x77, 0x97},   {SDL_SCANCODE_END, 0x4F, 0x75, 0x9F},
    {SDL_SCANCODE_PAGEUP, 0x49, 0x84, 0x99}, {SDL_SCANCODE_PAGEDOWN, 0x51, 0x76, 0xA1},
    {SDL_SCANCODE_UP, 0x48, 0x8D, 0x98},     {SDL_SCANCODE_DOWN, 0x50, 0x91, 0xA0},
    {SDL_SCANCODE_LEFT, 0x4B, 0x73, 0x9B},   {SDL_SCANCODE_RIGHT, 0x4D, 0x74, 0x9D},
};

// The keypad: a character with Num Lock on (or always, for the operators and Enter),
// otherwise the moving key of the same place, with character code 0.
struct KeypadKey {
  SDL_Scancode scancode;
  uint8_t scan;
  char character;
  bool needs_num_lock;
};

constexpr KeypadKey kKeypadKeys[] = {
    {SDL_SCANCODE_KP_7, 0x47, '7', true},         {SDL_SCANCODE_KP_8, 0x48, '8', true},
    {SDL_SCANCODE_KP_9, 0x49, '9', true},         {SDL_SCANCODE_KP_4, 0x4B, '4', true},
    {SDL_SCANCODE_KP_5, 0x4C, '5', true},         {SDL_SCANCODE_KP_6, 0x4D, '6', true},
    {SDL_SCANCODE_KP_1, 0x4F, '1', true},         {SDL_SCANCODE_KP_2, 0x50, '2', true},
    {SDL_SCANCODE_KP_3, 0x51, '3', true},         {SDL_SCANCODE_KP_0, 0x52, '0', true},
    {SDL_SCANCODE_KP_PERIOD, 0x53, '.', true},    {SDL_SCANCODE_KP_DIVIDE, 0x35, '/', false},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, '*', false}, {SDL_SCANCODE_KP_MINUS, 0x4A, '-', false},
    {SDL_SCANCODE_KP_PLUS, 0x4E, '+', false},     {SDL_SCANCODE_KP_ENTER, 0x1C, 13, false},
};

Input KeyInput(int code, uint8_t scan) {
  if (code == kNoKey) return {};
  if (code == kExtended) code = 0;
  return {InputAction::kKey, Key{static_cast<uint8_t>(code), scan}};
}

Input TypingInput(const TypingKey& key, bool shift, bool ctrl, bool alt) {
  if (alt) return KeyInput(kExtended, key.alt_scan);
  if (ctrl) return KeyInput(key.ctrl, key.scan);
  return KeyInput(shift ? key.shifted : key.plain, key.scan);
}

Input LetterInput(int letter, bool upper, bool ctrl, bool alt) {
  const uint8_t scan = kLetterScans[letter];
  if (alt) return KeyInput(kExtended, scan);
  if (ctrl) return KeyInput(1 + letter, scan);
  return KeyInput((upper ? 'A' : 'a') + letter, scan);
}

// F1 to F10 give scan codes 3Bh to 44h, moved on by 25, 35 and 45 with Shift, Ctrl and
// Alt; F11 and F12 came later and have a row of their own.
Input FunctionKeyInput(int number, bool shift, bool ctrl, bool alt) {
  const int step = alt ? 3 : ctrl ? 2 : shift ? 1 : 0;
  if (number < 10) {
    constexpr uint8_t kFirst[4] = {0x3B, 0x54, 0x5E, 0x68};
    return KeyInput(kExtended, static_cast<uint8_t>(kFirst[step] + number));
  }
  return KeyInput(kExtended, static_cast<uint8_t>(0x85 + 2 * step + (number - 10)));
}

}  // namespace

Input InterpretKeyDown(SDL_Scancode scancode, SDL_Keycode symbol, uint16_t modifiers, bool repeat) {
  const bool shift = (modifiers & KMOD_SHIFT) != 0;
  const bool ctrl = (modifiers & KMOD_CTRL) != 0;
  const bool alt = (modifiers & KMOD_ALT) != 0;
  const bool num_lock = (modifiers & KMOD_NUM) != 0;
  const bool caps_lock = (modifiers & KMOD_CAPS) != 0;

  // The break key and the host's own keys come first. Ctrl+C goes by the symbol, so that
  // it is the key marked C whatever the layout.
  if (scancode == SDL_SCANCODE_PAUSE) {
    if (ctrl) return {InputAction::kBreak};
    return repeat ? Input{} : Input{InputAction::kPause};
  }
  if (ctrl && symbol == SDLK_c) return {InputAction::kBreak};
  if (alt && !ctrl && (scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER)) {
    return repeat ? Input{} : Input{InputAction::kToggleFullscreen};
  }
  if (ctrl && scancode == SDL_SCANCODE_F5) {
    return repeat ? Input{} : Input{InputAction::kScreenshot};
  }

  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
    return LetterInput(scancode - SDL_SCANCODE_A, shift != caps_lock, ctrl, alt);
  }
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) {
    return FunctionKeyInput(scancode - SDL_SCANCODE_F1, shift, ctrl, alt);
  }
  for (const TypingKey& key : kTypingKeys) {
    if (key.scancode == scancode) return TypingInput(key, shift, ctrl, alt);
  }
  for (const GreyKey& key : kGreyKeys) {
    if (key.scancode == scancode) {
      return KeyInput(kExtended, alt ? key.alt_scan : ctrl ? key.ctrl_scan : key.scan);
    }
  }
  for (const KeypadKey& key : kKeypadKeys) {
    if (key.scancode == scancode) {
      const bool typed = !key.needs_num_lock || (num_lock && !shift);
      return KeyInput(typed ? key.character : kExtended, key.scan);
    }
  }
  // Modifiers, lock keys, Print Screen, the menu key and media keys: nothing in the buffer.
  return {};
}

Input InterpretEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      return {InputAction::kBreak};
    case SDL_KEYDOWN: {
      const SDL_Keysym& keysym = event.key.keysym;
      return InterpretKeyDown(keysym.scancode, keysym.sym, keysym.mod, event.key.repeat != 0);
    }
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          return {InputAction::kBreak};
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
          return {InputAction::kRedraw};
        default:
          return {};
      }
    case SDL_RENDER_TARGETS_RESET:
      return {InputAction::kRedraw};
    case SDL_RENDER_DEVICE_RESET:
      return {InputAction::kRecreateTextures};
    default:
      return {};
  }
}
