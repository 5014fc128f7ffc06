// How the toolbox learns of the signals a program handles, without knowing how it handles
// them: the program installs a hook, and the toolbox asks it where a system call was cut
// short by a signal (EINTR) whether to go on or to stop there.
//
// Use: the program calls SetSignalHook once at start-up, before any output is claimed;
// SignalPending() and ActOnSignal() then answer through it. Without a hook (a program whose
// signals simply end it) no signal is ever pending and ActOnSignal does nothing. Nothing
// here fails.
#ifndef ZIDURIZ_TOOLBOX_SIGNAL_HOOK_H
#define ZIDURIZ_TOOLBOX_SIGNAL_HOOK_H

struct SignalHook {
  // Whether a signal has come that the program has not acted on yet. Async-signal-safe.
  bool (*pending)() = nullptr;
  // Acts on such a signal now, which may end the program; returns when none is pending.
  void (*act_now)() = nullptr;
};

void SetSignalHook(SignalHook hook);
bool SignalPending();
void ActOnSignal();

#endif  // ZIDURIZ_TOOLBOX_SIGNAL_HOOK_H
