// The seam: everything the demonstration may ask of the machine it runs on.
//
// The demonstration was written for a PC with a VGA adapter, its BIOS, MS-DOS and a
// Pascal-style runtime. These functions are that machine, emulated: a 64 KB video
// window, video modes, the colour-register ports, the keyboard buffer, a millisecond
// wait, the runtime's random generator, record files, console lines, one memory
// block and program exit. Nothing here shows SDL, terminals or Linux; where the
// screen goes and where keys and time come from is the host's business.
//
// Contract:
// - Call nothing here before the machine is started (host_control.h); the program's
//   start-up does that before the demonstration runs. DefaultBaseName alone looks at
//   nothing but the file system, so that the start-up may ask it first which files the
//   run will read.
// - File operations and WriteLine never report failure by return value. They store
//   an error number (DOS-style: 2 no such file, 3 no such path, 4 no handle free,
//   5 access denied, 100 file too short, 150 and up device failures, otherwise the
//   operating system's own code). IoCheck(), placed right after the operation,
//   ends the program through ErrorStop when that number is not 0.
// - ErrorStop, ExitProgram and the break key end the program and never return; the
//   host gives back whatever it showed (window, terminal) before anything is printed.
// - Every other call succeeds.
#ifndef ZIDURIZ_HOST_HOST_H
#define ZIDURIZ_HOST_HOST_H

#include <cstdint>
#include <string>
#include <string_view>

#include "host/vga.h"

// --- VGA adapter ---------------------------------------------------------------------

inline constexpr uint16_t kDacWriteIndexPort = 0x3C8;
inline constexpr uint16_t kDacDataPort = 0x3C9;

// The 65,536-byte window at segment A000h; in mode 13h bytes 0 to 63,999 are the
// screen, row-major, 320 bytes a row.
uint8_t* VideoMemory();

// BIOS video service: 13h clears the whole window to 0; 03h gives the text screen back.
void SetVideoMode(uint8_t mode);

// An OUT instruction. Only the colour-register ports do anything; writes to other
// ports are ignored. Inline because the palette cycling makes 1,024 of these a frame.
inline void PortOut(uint16_t port, uint8_t value);

// --- Keyboard and time ---------------------------------------------------------------

// Whether a key waits; takes nothing. In the graphics mode this poll ends a pass of the
// frame loop: the screen is shown here, and the machine may be held here for a moment so
// that the animation runs at its set speed, as an emulator sets its CPU's speed.
bool KeyWaiting();
// Takes one key: its character, or 0 for an extended key, whose scan code the next call
// gives.
char TakeKey();
// Returns after `ms` milliseconds: real ones where somebody watches, virtual ones otherwise.
void WaitMs(uint16_t ms);

// --- Runtime ---------------------------------------------------------------------------

// The runtime's linear congruential generator; its state is 0 at every start.
uint16_t RandomBelow(uint16_t n);

struct RecordFile {
  int handle = -1;
  uint16_t record_size = 0;
  std::string name;
};
void OpenRecordFile(RecordFile& file, std::string_view name, uint16_t record_size);
void ReadRecord(RecordFile& file, void* destination);  // one record of record_size bytes
void CloseRecordFile(RecordFile& file);

// A line on the text screen (standard output here).
void WriteLine(std::string_view text);

// The error number of the last file operation or console line; reading it clears it.
uint16_t IoResult();

// "Runtime error NNN at XXXX:XXXX." with the place of the call, then the program ends
// with NNN as its exit status.
[[noreturn]] void ErrorStop(uint16_t number);

// The runtime's I/O check: always inlined so that an error stop names its caller.
[[gnu::always_inline]] inline void IoCheck() {
  const uint16_t number = IoResult();
  if (number != 0) ErrorStop(number);
}

// MS-DOS memory: a block of `paragraphs` x 16 bytes, named by its segment (0: refused).
uint16_t AllocateMemory(uint16_t paragraphs);
uint8_t* SegmentAddress(uint16_t segment);
void FreeMemory(uint16_t segment);

[[noreturn]] void ExitProgram(uint8_t status);

// The command line after the host's own options: ParamCount and ParamStr(1..n).
int ArgumentCount();
std::string Argument(int index);

// The base name to use when the command line names none: `name` itself when the
// current folder has name.dat, otherwise the copy bundled with the program, if any.
std::string DefaultBaseName(std::string_view name);

// --- What PortOut works on -------------------------------------------------------------
// The adapter's colour-register state, in the open only so that PortOut can be inlined:
// nothing outside the machine reads it (tests use ReadDac in host/testing.h).

namespace host_detail {
struct Dac {
  uint8_t write_index = 0;
  uint8_t component = 0;        // 0 red, 1 green, 2 blue: the next level written
  uint8_t levels[256][3] = {};  // six bits each, as the adapter keeps them
  uint64_t version = 0;         // moves on with every level written
};
extern Dac dac;
}  // namespace host_detail

inline void PortOut(uint16_t port, uint8_t value) {
  using host_detail::dac;
  if (port == kDacWriteIndexPort) {
    dac.write_index = value;
    dac.component = 0;
  } else if (port == kDacDataPort) {
    dac.levels[dac.write_index][dac.component] = value & 0x3F;
    ++dac.version;
    if (++dac.component == 3) {
      dac.component = 0;
      ++dac.write_index;  // wraps from 255 to 0, as on the adapter
    }
  }
}

#endif  // ZIDURIZ_HOST_HOST_H
