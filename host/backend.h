// Where the emulated screen goes, and where keys and time come from: the interface between
// the machine and its backends. A backend includes this, the machine's services for backends
// beside it (clock.h, present.h, keyboard.h, bios_keys.h, pause_key.h, recording.h, speed.h)
// and the toolbox, and never the demonstration's seam, host.h.
//
// A backend never sees the demonstration. While the machine is in the graphics mode, it
// hands every backend what the screen shows (a Screen) each time the demonstration begins a
// WaitMs and each time it polls the keyboard; in the text mode no Screen comes, only the
// mode switch. Backends may put keys into the keyboard buffer. The program's start-up builds
// the backends (one display, recorders beside it) and hands them to the machine; all calls
// come from the program's one thread.
//
// Failures: a backend that cannot start throws BackendError from its constructor, and one
// that fails later (a window that cannot be opened at the first picture) from SetMode, Wait
// or Pass; the machine then finishes every backend, prints the message and ends with the
// error's status. Finish reports a failure to complete its output (a recording) by returning
// its exit status after printing one line to standard error.
#ifndef ZIDURIZ_HOST_BACKEND_H
#define ZIDURIZ_HOST_BACKEND_H

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/keyboard.h"
#include "host/vga.h"
#include "toolbox/exit_status.h"

// What the screen shows at one moment: the framebuffer seen through the colour registers.
// The pointers are valid only during the call that hands the Screen over: `pixels` is the
// live video memory, which the demonstration goes on drawing into, and `colours` is rebuilt
// when a register changes. A backend that needs either later copies it.
struct Screen {
  const uint8_t* pixels = nullptr;    // kScreenWidth x kScreenHeight colour indices, row-major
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

// How a run ends: normally (ExitProgram), cut short (an error stop, the break key, a signal,
// a backend that failed), or with memory gone.
enum class RunEnd : uint8_t { kNormal, kCutShort, kOutOfMemory };

class Backend {
 public:
  virtual ~Backend() = default;

  // The video mode changed (kGraphicsMode or kTextMode).
  virtual void SetMode(uint8_t mode) = 0;
  // In the graphics mode, the demonstration begins a wait of `ms` with `shown` on the
  // screen. Returns when the time has passed (in real time where somebody watches, at once
  // otherwise).
  virtual void Wait(const Screen& shown, uint32_t ms, Keyboard& keys) = 0;
  // In the graphics mode, the demonstration polls the keyboard at the end of a pass with
  // `shown` on the screen. The backend paces the emulated machine here and gathers the keys
  // pressed meanwhile.
  virtual void Pass(const Screen& shown, Keyboard& keys) = 0;
  // The program ends, as `end` says. Gives back the screen and completes what it writes: a
  // recording into a file is completed at a normal end and when the run is cut short, one
  // into a pipe or a device only at a normal end (a reader that reads nothing must not hold up
  // the end); when memory ran out, nothing is completed. Returns 0, or the exit status for
  // output that was lost, after one line on standard error.
  virtual int Finish(RunEnd end) = 0;
};

// Recording while watching: a recorder that the user starts and stops while the run goes on
// (the window's key). The display that owns one hands it each of its own calls, after its
// own part of the call, as the machine would hand them to a backend of its own. Toggle
// starts a recording or stops the one that runs and says whether one runs now; Active says
// so at any time (a recording that failed has stopped).
class SwitchedRecorder : public Backend {
 public:
  virtual bool Toggle() = 0;
  virtual bool Active() const = 0;
};

// How such a display gets its recorder: the program's start-up hands it a factory, which the
// display calls when the user first asks for a recording. The factory throws BackendError
// when this run cannot record; the display then says so in one line and the run goes on.
using RecorderFactory = std::function<std::unique_ptr<SwitchedRecorder>()>;

// Ends the program at once, from anywhere: also from a signal handler, or from inside a
// library's callback that must not be returned to (a lost display connection). What a
// backend changed outside the program is put back, every temporary output is removed (an
// unfinished recording is lost), `line` (with its newline; nullptr for none) is written to
// standard error, and the process ends with `status`. No backend's Finish and no destructor
// runs. Async-signal-safe.
[[noreturn]] void EndNow(int status, const char* line);

// For a display that another program starts and stops (a screensaver's window): from now on
// SIGTERM ends the program at once and quietly with status 0, as EndNow(0, nullptr) does.
// A SIGTERM that was ignored when the program started stays ignored.
void EndQuietlyOnTerminate();

// A backend that changes something outside the program (a terminal's modes) names here how
// to put it back and how to change it again, both with async-signal-safe calls only. The
// machine puts it back when a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGQUIT) is about to end the program and when the program is stopped (SIGTSTP), and
// changes it again when the program goes on (SIGCONT), after which the backend is to draw
// its next picture whole. Nulls: nothing outside the program is changed.
struct OutsideChanges {
  void (*put_back)() = nullptr;
  void (*take_again)() = nullptr;
};
void SetOutsideChanges(OutsideChanges changes);

#endif  // ZIDURIZ_HOST_BACKEND_H
