// Starting and steering the emulated PC: for the program's entry and for tests only.
//
// The program's main calls StartHost with its argv before the demonstration runs; it
// handles --help and --version itself and ends the process on a malformed command line
// or when no display can be had. Tests call StartTestHost instead, with the backends
// they want to watch; the end functions of host.h (ExitProgram, ErrorStop, the break
// key) then throw ProgramEnded rather than ending the test process.
#ifndef ZIDURIZ_HOST_HOST_CONTROL_H
#define ZIDURIZ_HOST_HOST_CONTROL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/options.h"

// Parses the host options, chooses the backends and gets the machine ready. Returns
// only when the demonstration is to run; otherwise ends the process (status 0 after
// --help or --version, kExitUsage, kExitUnavailable or kExitCantCreate).
void StartHost(int argc, char** argv);

// A fresh machine for a test: video memory and colour registers cleared, generator at 0,
// no open files, an empty keyboard, the given command line (without the program name)
// and backends. `frames` has the meaning of --frames.
void StartTestHost(std::vector<std::string> arguments,
                   std::vector<std::unique_ptr<Backend>> backends, uint64_t frames = 0);

struct ProgramEnded {
  int status;
};

// Tests: refuse the next memory requests; record every PortOut into `trace`.
void SetMemoryRefused(bool refused);
struct PortWrite {
  uint16_t port;
  uint8_t value;
};
void TracePorts(std::vector<PortWrite>* trace);  // nullptr stops tracing

// For a backend that holds the machine for long (a paused window): true when a signal
// waits to be acted on, which the host does once the backend returns.
bool SignalPending();

// Tests and the recorder's callers: what the screen shows right now.
Picture CurrentPicture();
uint8_t CurrentMode();
Keyboard& HostKeyboard();

#endif  // ZIDURIZ_HOST_HOST_CONTROL_H
