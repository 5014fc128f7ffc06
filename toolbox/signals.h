// How a program takes the signals that end it (SIGINT, SIGTERM, SIGHUP), and how the toolbox
// learns of them without knowing what the program makes of them.
//
// TakeEndingSignals, called first thing in main while the program has no other thread,
// blocks those signals in every thread the program will ever have and starts one thread that
// waits for them: no thread of the program's or of a library's (image quantising, an
// encoder's) is ever stopped short by a handler, and the program decides in one place what a
// signal does. For each one that comes, `on_signal` runs in that thread; then the main thread
// and every thread inside an InterruptibleCall are woken, so that a system call they are
// blocked in (a write to a pipe that nobody reads, an open of a named pipe) returns EINTR.
// They are woken again every 50 ms for as long as the hook says that a signal is pending.
// A signal that was ignored when the program started stays ignored; SIGPIPE and SIGXFSZ are
// ignored, so that a closed pipe or too large a file shows up as a failed write.
//
// The hook: the program says whether a signal has come that it has not acted on yet, and how
// to act on one now; the toolbox asks it where a system call was cut short. Without a hook
// no signal is ever pending and ActOnSignal does nothing.
//
// Nothing here fails. Where no thread can be started for the signals (memory is short), each
// is handled where it lands instead, by a handler that runs `on_signal`, which must then be
// async-signal-safe.
#ifndef ZIDURIZ_TOOLBOX_SIGNALS_H
#define ZIDURIZ_TOOLBOX_SIGNALS_H

struct SignalHook {
  // Whether a signal has come that the program has not acted on yet. Async-signal-safe.
  bool (*pending)() = nullptr;
  // Acts on such a signal now, which may end the program; returns when none is pending.
  // Called only from the program's main thread.
  void (*act_now)() = nullptr;
};

void SetSignalHook(SignalHook hook);
bool SignalPending();
void ActOnSignal();

void TakeEndingSignals(void (*on_signal)(int signal_number));

// For the lifetime of one of these, a signal cuts short a blocking system call of the thread
// that made it (any thread; the main thread is always woken). Async-signal-safe to make and
// to destroy; at most a few dozen threads at a time.
class InterruptibleCall {
 public:
  InterruptibleCall();
  ~InterruptibleCall();
  InterruptibleCall(const InterruptibleCall&) = delete;
  InterruptibleCall& operator=(const InterruptibleCall&) = delete;

 private:
  [[maybe_unused]] int slot_;  // where it is listed; a page's build lists none
};

// The signal that wakes a thread: it has a handler that does nothing, and only the signal
// thread sends it, to one thread at a time. Threads that block every other signal leave it
// open (toolbox/worker_thread.h).
int WakeSignal();

#endif  // ZIDURIZ_TOOLBOX_SIGNALS_H
