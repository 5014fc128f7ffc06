// Hooks for tests and measurements of the machine; the program never uses them.
//
// Call them after StartMachine (host_control.h), which undoes every one of them: a test
// that forgets to switch a hook off cannot hand it on to the next. Nothing here fails.
#ifndef ZIDURIZ_HOST_TESTING_H
#define ZIDURIZ_HOST_TESTING_H

#include <array>
#include <cstdint>

#include "host/backend.h"

// After EndByException, the machine's ends (ExitProgram, ErrorStop, the break key, a
// failed backend, a signal) throw ProgramEnded with the exit status instead of ending the
// process.
struct ProgramEnded {
  int status;
};
void EndByException();

// Refuses every memory block asked for.
void SetMemoryRefused(bool refused);

// The colour registers as the adapter holds them (six bits a level), with its write state.
struct DacReadout {
  std::array<uint8_t, 768> levels;  // red, green, blue of entry 0, then entry 1, ...
  uint8_t write_index;              // the entry the next level goes to
  uint8_t component;                // 0 red, 1 green, 2 blue: the next level written
  uint64_t levels_written;          // levels written to the data port since the start
};
DacReadout ReadDac();

// What the screen shows right now, and the video mode.
Screen CurrentScreen();
uint8_t CurrentMode();
Keyboard& MachineKeyboard();

#endif  // ZIDURIZ_HOST_TESTING_H
