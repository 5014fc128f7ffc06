// The Pause key as a PC had it, for the displays whose keys a user types (the window, the web
// page): Pause halts the machine until the next key, which is not handed on, or until Pause
// again; the break key ends a pause too, and the run with it.
//
// Use: the display hands each key, break and Pause to this in the order they came, and
// holds the machine while Paused(); the result says whether a pause began or ended there, for
// the display to show (the window's title, the page). Header only; nothing here fails.
#ifndef ZIDURIZ_HOST_PAUSE_KEY_H
#define ZIDURIZ_HOST_PAUSE_KEY_H

#include "host/keyboard.h"

class PauseKey {
 public:
  enum class Change { kNone, kBegan, kEnded };

  // Into the keyboard buffer (a full buffer drops it, as the PC did); while paused, the key
  // ends the pause instead.
  Change Key(Key key, Keyboard& keys) {
    if (paused_) return End();
    keys.Push(key);
    return Change::kNone;
  }
  Change Break(Keyboard& keys) {
    keys.RequestBreak();
    return paused_ ? End() : Change::kNone;
  }
  Change Pause() {
    if (paused_) return End();
    paused_ = true;
    return Change::kBegan;
  }
  bool Paused() const { return paused_; }

 private:
  Change End() {
    paused_ = false;
    return Change::kEnded;
  }

  bool paused_ = false;
};

#endif  // ZIDURIZ_HOST_PAUSE_KEY_H
