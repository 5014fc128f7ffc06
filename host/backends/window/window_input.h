// What the window makes of each SDL event: a key for the PC's keyboard buffer, the break
// key, one of the host's own keys, or a need to draw the window again.
//
// A key press becomes a key when a PC would have put an entry into its keyboard buffer
// for it, with the character and scan code that its BIOS gave (US layout, as without a
// keyboard driver); a lone Shift, Ctrl, Alt, Super or lock key gives none. Ctrl+C,
// Ctrl+Break (Ctrl+Pause) and closing the window are the break key. Alt+Enter, Ctrl+F5,
// Ctrl+F6 and Pause belong to the host and never reach the demonstration. Pure: it needs no
// display and cannot fail.
#ifndef ZIDURIZ_HOST_BACKENDS_WINDOW_INPUT_H
#define ZIDURIZ_HOST_BACKENDS_WINDOW_INPUT_H

#include <SDL.h>

#include "host/keyboard.h"

enum class InputAction {
  kNone,
  kKey,               // `key` goes into the keyboard buffer
  kBreak,             // the break key
  kToggleFullscreen,  // Alt+Enter
  kScreenshot,        // Ctrl+F5
  kRecord,            // Ctrl+F6: starts or stops a recording of what the window shows
  kPause,             // Pause: the machine halts until the next key, which is not handed on
  kRedraw,            // the window's contents were lost or its size changed
  kRecreateTextures,  // the renderer lost its textures
};

struct Input {
  InputAction action = InputAction::kNone;
  Key key{};
  bool operator==(const Input& other) const {
    return action == other.action && key.code == other.key.code && key.scan == other.key.scan;
  }
};

// A key press: its physical key, the symbol of the user's layout and the modifiers held.
// `repeat` is true for the keyboard's own repeat of a held key.
Input InterpretKeyDown(SDL_Scancode scancode, SDL_Keycode symbol, uint16_t modifiers, bool repeat);

Input InterpretEvent(const SDL_Event& event);

#endif  // ZIDURIZ_HOST_BACKENDS_WINDOW_INPUT_H
