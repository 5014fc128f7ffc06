/*
 * Turns SDL events into actions by value alone, keeping no state between calls. InterpretEvent
 * unpacks a key press for InterpretKeyDown and maps quit, window and renderer events directly;
 * whatever it does not recognise, key releases included, becomes a default Input, whose action is
 * kNone. InterpretKeyDown tests the reserved combinations before the BIOS lookup, so these never
 * produce a key.
 */
#include "host/backends/window/window_input.h"

#include "host/bios_keys.h"

// SDL's scancodes are the USB keyboard usages that the BIOS table is keyed by.
static_assert(SDL_SCANCODE_A == static_cast<int>(KeyUsage::kA));
static_assert(SDL_SCANCODE_0 == static_cast<int>(KeyUsage::k0));
static_assert(SDL_SCANCODE_F12 == static_cast<int>(KeyUsage::kF12));
static_assert(SDL_SCANCODE_KP_ENTER == static_cast<int>(KeyUsage::kKeypadEnter));
static_assert(SDL_SCANCODE_NONUSBACKSLASH == static_cast<int>(KeyUsage::kNonUsBackslash));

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
    // A repeat is swallowed here, not passed on to the lookup, so holding the key pauses once.
    return repeat ? Input{} : Input{InputAction::kPause};
  }
  if (ctrl && symbol == SDLK_c) return {InputAction::kBreak};
  // With Ctrl held as well, Enter is not taken here and goes on to the BIOS lookup.
  if (alt && !ctrl && (scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER)) {
    return repeat ? Input{} : Input{InputAction::kToggleFullscreen};
  }
  if (ctrl && scancode == SDL_SCANCODE_F5) {
    return repeat ? Input{} : Input{InputAction::kScreenshot};
  }
  if (ctrl && scancode == SDL_SCANCODE_F6) {
    return repeat ? Input{} : Input{InputAction::kRecord};
  }

  // Shift and Caps Lock cancel out: with both on, true != true makes capitals false. Shift also
  // overrides Num Lock for the keypad.
  const std::optional<Key> key = BiosKey({.usage = static_cast<KeyUsage>(scancode),
                                          .shift = shift,
                                          .ctrl = ctrl,
                                          .alt = alt,
                                          .capitals = shift != caps_lock,
                                          .keypad_digits = num_lock && !shift});
  return key ? Input{InputAction::kKey, *key} : Input{};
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
        // SDL sends SIZE_CHANGED for resizes by the user and by the program alike, so RESIZED can
        // fall to the default.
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
    // Unlike a targets reset, which loses only contents, this invalidates the textures themselves,
    // so a redraw alone would not do.
    case SDL_RENDER_DEVICE_RESET:
      return {InputAction::kRecreateTextures};
    default:
      return {};
  }
}
