// What the web page makes of a key press: a key for the PC's keyboard buffer, the break key,
// one of the host's own keys, or nothing (the browser keeps it).
//
// A key press is described as the browser's KeyboardEvent gives it: `code` names the
// physical key ("KeyA", "Digit1", "ArrowUp", "Numpad7"), `key` what it types on the user's
// layout ("a", "!", "Home"). A key gives the character and scan code a PC's BIOS gave for
// the same physical key on a US keyboard (host/bios_keys.h, as in the window). Ctrl+C and
// Ctrl+Break are the break key, Pause halts the machine and Pause again lets it go on,
// Alt+Enter switches full screen. Tab and anything held with the Meta key stay the
// browser's (moving the focus, the system's shortcuts).
// `keep_default` tells the page to let the browser act on the key too: for keys that are
// nothing to the machine, and for function keys and Ctrl or Alt combinations, which the
// browser and the desktop use. Pure: it needs no browser and cannot fail.
#ifndef ZIDURIZ_HOST_BACKENDS_WEB_WEB_KEYS_H
#define ZIDURIZ_HOST_BACKENDS_WEB_WEB_KEYS_H

#include <string_view>

#include "host/keyboard.h"

struct WebKeyEvent {
  std::string_view code;
  std::string_view key;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  bool repeat = false;  // the keyboard's own repeat of a held key
};

enum class WebAction { kNone, kKey, kBreak, kPause, kToggleFullscreen };

struct WebInput {
  WebAction action = WebAction::kNone;
  Key key{};
  bool keep_default = true;
  bool operator==(const WebInput& other) const {
    return action == other.action && key.code == other.key.code && key.scan == other.key.scan &&
           keep_default == other.keep_default;
  }
};

WebInput InterpretWebKey(const WebKeyEvent& event);

#endif  // ZIDURIZ_HOST_BACKENDS_WEB_WEB_KEYS_H
