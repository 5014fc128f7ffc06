#include "host/backends/web/web_keys.h"

#include <optional>

#include "host/bios_keys.h"

namespace {

// The browser's names of the physical keys (KeyboardEvent.code) that are not a letter
// ("KeyA"), a digit ("Digit1", "Numpad1") or a function key ("F1").
struct NamedKey {
  std::string_view code;
  KeyUsage usage;
};

constexpr NamedKey kNamedKeys[] = {
    {"Enter", KeyUsage::kEnter},
    {"Escape", KeyUsage::kEscape},
    {"Backspace", KeyUsage::kBackspace},
    {"Space", KeyUsage::kSpace},
    {"Minus", KeyUsage::kMinus},
    {"Equal", KeyUsage::kEqual},
    {"BracketLeft", KeyUsage::kLeftBracket},
    {"BracketRight", KeyUsage::kRightBracket},
    {"Backslash", KeyUsage::kBackslash},  // also the # key beside Enter elsewhere
    {"Semicolon", KeyUsage::kSemicolon},
    {"Quote", KeyUsage::kApostrophe},
    {"Backquote", KeyUsage::kGrave},
    {"Comma", KeyUsage::kComma},
    {"Period", KeyUsage::kPeriod},
    {"Slash", KeyUsage::kSlash},
    {"IntlBackslash", KeyUsage::kNonUsBackslash},
    {"Insert", KeyUsage::kInsert},
    {"Delete", KeyUsage::kDelete},
    {"Home", KeyUsage::kHome},
    {"End", KeyUsage::kEnd},
    {"PageUp", KeyUsage::kPageUp},
    {"PageDown", KeyUsage::kPageDown},
    {"ArrowUp", KeyUsage::kUp},
    {"ArrowDown", KeyUsage::kDown},
    {"ArrowLeft", KeyUsage::kLeft},
    {"ArrowRight", KeyUsage::kRight},
    {"NumpadDecimal", KeyUsage::kKeypadPeriod},
    {"NumpadDivide", KeyUsage::kKeypadDivide},
    {"NumpadMultiply", KeyUsage::kKeypadMultiply},
    {"NumpadSubtract", KeyUsage::kKeypadMinus},
    {"NumpadAdd", KeyUsage::kKeypadPlus},
    {"NumpadEnter", KeyUsage::kKeypadEnter},
};

// "F1" to "F12" as 0 to 11; -1 for any other code.
int FunctionKeyNumber(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F') return -1;
  int number = 0;
  for (const char digit : code.substr(1)) {
    if (digit < '0' || digit > '9') return -1;
    number = number * 10 + (digit - '0');
  }
  return number >= 1 && number <= 12 ? number - 1 : -1;
}

// The physical key a code names, if it is one the PC had.
std::optional<KeyUsage> UsageOf(std::string_view code) {
  const auto last_is = [&](std::string_view prefix, char first, char last) {
    return code.size() == prefix.size() + 1 && code.starts_with(prefix) && code.back() >= first &&
           code.back() <= last;
  };
  if (last_is("Key", 'A', 'Z')) {
    return static_cast<KeyUsage>(static_cast<int>(KeyUsage::kA) + (code.back() - 'A'));
  }
  if (last_is("Digit", '0', '9')) return DigitUsage(code.back() - '0');
  if (last_is("Numpad", '0', '9')) return KeypadDigitUsage(code.back() - '0');
  if (const int number = FunctionKeyNumber(code); number >= 0) {
    return static_cast<KeyUsage>(static_cast<int>(KeyUsage::kF1) + number);
  }
  for (const NamedKey& key : kNamedKeys) {
    if (key.code == code) return key.usage;
  }
  return std::nullopt;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

WebInput Translate(const WebKeyEvent& event) {
  const std::optional<KeyUsage> usage = UsageOf(event.code);
  if (!usage) return {};
  // The browser has already applied Shift and Caps Lock to `key` (a layout whose letter
  // there is no Latin one leaves it to Shift alone), and Num Lock to the keypad's keys,
  // which name the moving key ("Home") when they do not type.
  const bool capitals = event.key.size() == 1 && IsAsciiLetter(event.key[0])
                            ? event.key[0] >= 'A' && event.key[0] <= 'Z'
                            : event.shift;
  const std::optional<Key> key = BiosKey({.usage = *usage,
                                          .shift = event.shift,
                                          .ctrl = event.ctrl,
                                          .alt = event.alt,
                                          .capitals = capitals,
                                          .keypad_digits = event.key.size() == 1});
  if (!key) return {};
  // Function keys and Ctrl or Alt combinations are the browser's and the desktop's too.
  const bool keep_default = event.ctrl || event.alt || FunctionKeyNumber(event.code) >= 0;
  return {WebAction::kKey, *key, keep_default};
}

}  // namespace

WebInput InterpretWebKey(const WebKeyEvent& event) {
  if (event.meta || event.code == "Tab") return {};
  // The break key and the host's own keys come first. Ctrl+C goes by what the key types, so
  // that it is the key marked C whatever the layout.
  if (event.code == "Pause" || event.key == "Cancel") {
    if (event.ctrl || event.key == "Cancel") return {WebAction::kBreak, {}, false};
    return event.repeat ? WebInput{WebAction::kNone, {}, false}
                        : WebInput{WebAction::kPause, {}, false};
  }
  if (event.ctrl && (event.key == "c" || event.key == "C")) return {WebAction::kBreak, {}, false};
  if (event.alt && !event.ctrl && (event.code == "Enter" || event.code == "NumpadEnter")) {
    return event.repeat ? WebInput{WebAction::kNone, {}, false}
                        : WebInput{WebAction::kToggleFullscreen, {}, false};
  }
  return Translate(event);
}
