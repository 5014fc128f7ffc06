// Keys from a terminal in raw mode, as entries of the PC's keyboard buffer.
//
// Every byte the terminal sends is a key, except that an escape sequence (an arrow, a
// function key, Alt with a key) is one key, Ctrl+C (byte 3) is the break key, and Ctrl+Z
// (byte 26) is no key but a wish to suspend the program, as a terminal in its usual mode
// takes it (SuspendAsked). Keys get the character and scan codes a PC with a US keyboard
// would give; a sequence not known here is still a key, with both codes 0.
//
// Use: Feed the bytes of each read; a sequence may be split over reads. When a read
// brings nothing after one ended in the middle of a sequence (a lone Escape is the
// common case), Flush makes what was pending a key of its own. Nothing here fails.
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_KEYS_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_KEYS_H

#include <string>
#include <string_view>

#include "host/keyboard.h"

class KeyDecoder {
 public:
  void Feed(std::string_view bytes, Keyboard& keys);
  void Flush(Keyboard& keys);
  bool Pending() const { return !sequence_.empty(); }
  // Whether Ctrl+Z was typed since the last call.
  bool SuspendAsked() {
    const bool asked = suspend_asked_;
    suspend_asked_ = false;
    return asked;
  }

 private:
  void Finish(Keyboard& keys);
  std::string sequence_;  // an escape sequence begun and not yet complete
  bool suspend_asked_ = false;
};

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_KEYS_H
