// Where the emulated screen goes, and where keys and time come from.
//
// A backend never sees the demonstration. The host hands it what the screen shows
// (a Picture) each time the demonstration begins a WaitMs and each time it polls the
// keyboard, tells it of video-mode switches, and lets it put keys into the keyboard
// buffer. Exactly one display backend is chosen at start-up (backends/select.h); a
// recorder may run beside it. All calls come from the program's one thread.
//
// Failures: a backend that cannot start throws BackendError from its constructor, and one
// that fails later (a window that cannot be opened at the first picture) from SetMode,
// Wait or Pass; the host finishes every backend, prints the message and ends with the
// error's status. Finish
// reports a failure to complete its output (a recording) by returning false after
// printing one line to standard error.
#ifndef ZIDURIZ_HOST_BACKEND_H
#define ZIDURIZ_HOST_BACKEND_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/keyboard.h"

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kScreenPixels = kScreenWidth * kScreenHeight;

// What the screen shows at one moment: the framebuffer seen through the colour registers.
struct Picture {
  const uint8_t* pixels = nullptr;    // 320 x 200 colour indices, row-major
  const uint32_t* colours = nullptr;  // 256 entries, 0x00RRGGBB, eight bits a level
  uint64_t colours_version = 0;       // changes whenever a colour register was written
};

class BackendError : public std::runtime_error {
 public:
  BackendError(const std::string& message, int status)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The video mode changed (kGraphicsMode or kTextMode).
  virtual void SetMode(uint8_t mode) = 0;
  // The demonstration begins a wait of `ms` with `shown` on the screen. Returns when the
  // time has passed (in real time where somebody watches, at once otherwise).
  virtual void Wait(const Picture& shown, uint32_t ms, Keyboard& keys) = 0;
  // The demonstration polls the keyboard at the end of a pass with `shown` on the screen.
  // The backend paces the emulated machine here and gathers the keys pressed meanwhile.
  virtual void Pass(const Picture& shown, Keyboard& keys) = 0;
  // The program ends: `completed` is true for a normal end, false for an error stop, the
  // break key or a signal. Gives back the screen; returns false if output was lost.
  virtual bool Finish(bool completed) = 0;
};

// A backend that changes something outside the program (a terminal's modes) names here a
// function that puts it back using async-signal-safe calls only. The host calls it once
// when a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT) is about to end
// the program. nullptr: nothing to put back.
using CrashRestore = void (*)();
void SetCrashRestore(CrashRestore restore);

#endif  // ZIDURIZ_HOST_BACKEND_H
