// Starting the emulated PC: for the program's start-up and for tests.
//
// The program's start-up reads the host options, builds the backends and hands them to the
// machine with StartMachine, which tests call too, with backends of their own. The program
// also calls HandleProcessSignals, before it builds any backend, so that a signal never
// finds an output the machine does not know of. Nothing here fails.
#ifndef ZIDURIZ_HOST_HOST_CONTROL_H
#define ZIDURIZ_HOST_HOST_CONTROL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/backend.h"

struct MachineSetup {
  std::vector<std::string> arguments;              // the demonstration's command line
  std::vector<std::unique_ptr<Backend>> backends;  // the display first, recorders after it
  uint64_t frames = 0;  // a key is pressed at this keyboard poll (from 1); 0: never
  // The machine's console lines (the closing lines, the break key's "^C") go to standard
  // error rather than standard output, which a recording takes.
  bool console_on_standard_error = false;
};

// A fresh machine: video memory and colour registers cleared, text mode, generator at 0,
// an empty keyboard, no memory blocks, and the setup's command line and backends (any
// earlier ones are destroyed first).
void StartMachine(MachineSetup setup);

// SIGINT becomes the break key and SIGTERM and SIGHUP end the run once every backend has
// given back what it holds (a recording into a file completed). The three are taken by a
// thread of their own (TakeEndingSignals, toolbox/signals.h), so call this before anything
// starts a thread; that thread wakes the program's own, and any thread blocked writing an
// output, where the machine acts on the signal. Crash signals first put back what a backend
// changed outside the program (SetOutsideChanges) and remove the files not yet in place, and
// SIGTSTP and SIGCONT give that back and take it again. For the program only: tests leave
// their process's signals alone.
void HandleProcessSignals();

// A signal that came while start-up could not act on it (it cut short the open of an output,
// a pipe waiting for its reader) is acted on now: SIGINT ends the program with "^C" and
// kExitBreak, SIGTERM and SIGHUP with 128 + N. Returns when none came.
void ActOnPendingSignal();

// After an allocation failed (std::bad_alloc): every backend gives back what it holds (a
// recording is removed), one line says so, and the program ends with kExitOutOfMemory.
[[noreturn]] void EndOutOfMemory();

#endif  // ZIDURIZ_HOST_HOST_CONTROL_H
