// The terminal display: the emulated screen drawn in the terminal of standard output, two
// pixels a character cell, and keys read from the same terminal in raw mode. It works the
// same in a local terminal and over SSH, and needs no display server.
//
// The first picture of mode 13h takes the terminal: alternate screen, hidden cursor, raw
// mode, and the resize signal watched (the picture is fitted again). Mode 03h gives every
// one of these back, and so do Finish and the destructor; a crash or a stop gives them back
// through the machine's signal handlers, and going on after a stop takes them again
// (SetOutsideChanges). Passes are paced to `passes_per_second`, WaitMs sleeps in real time.
// Only the cells that changed are sent, in one write a picture; while the link to the
// terminal is still busy with what was sent before, pictures are dropped (OutputGovernor),
// so a slow link keeps up with the keys.
//
// Failures: MakeTerminalBackend throws BackendError (kExitUnavailable) when standard output
// is not a terminal, TERM says it cannot move a cursor ("dumb"), or no terminal can be
// read for keys. A terminal that goes away during the run is no error here: nothing more
// is drawn, and its hang-up signal ends the run.
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_H

#include <termios.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/backends/terminal/terminal_keys.h"
#include "host/backends/terminal/terminal_screen.h"
#include "host/clock.h"

inline constexpr uint32_t kTerminalPassesPerSecond = 30;

// Measures how fast the terminal takes what is written to it, and says when the next
// picture may be sent. A write that returns at once tells nothing but that the link kept
// up; a write held up for a while tells the rate of the link. Once a rate is known, a
// picture is followed by a pause long enough to send it and a quarter more, so that what
// piles up in the buffers on the way drains; each write that is not held up raises the
// estimate a little, so a link that got faster is used again.
class OutputGovernor {
 public:
  bool ReadyAt(int64_t now_ns) const { return now_ns >= next_ns_; }
  // `bytes` were written by a call that began at start_ns and returned at end_ns.
  void Wrote(std::size_t bytes, int64_t start_ns, int64_t end_ns);
  double BytesPerSecond() const { return bytes_per_second_; }  // 0: no write was held up yet

 private:
  double bytes_per_second_ = 0;
  int64_t next_ns_ = 0;
};

struct TerminalSetup {
  int input_fd = 0;          // the terminal keys come from, whose modes are set
  int output_fd = 1;         // where the pictures go
  bool close_input = false;  // input_fd was opened for the backend, which closes it
  ColourMode colours = ColourMode::kTrueColour;
  uint32_t passes_per_second = kTerminalPassesPerSecond;  // 0: as fast as the machine goes
};

class TerminalBackend final : public Backend {
 public:
  // Throws BackendError (kExitUnavailable) when input_fd is not a terminal.
  TerminalBackend(const TerminalSetup& setup, Clock& clock);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void SetMode(uint8_t mode) override;
  void Wait(const Screen& shown, uint32_t ms, Keyboard& keys) override;
  void Pass(const Screen& shown, Keyboard& keys) override;
  bool Finish(bool completed) override;

  uint64_t PicturesSent() const { return pictures_sent_; }

 private:
  void Hold();
  void GiveBack();
  void FitToTerminal();
  void Show(const Screen& shown);
  void Send();
  void ReadKeys(Keyboard& keys);

  TerminalSetup setup_;
  Clock& clock_;
  Pacer pacer_;
  termios saved_{};
  bool graphics_ = false;  // in the graphics mode, where the first picture takes the terminal
  bool holding_ = false;
  struct sigaction previous_resize_action_ {};

  ScreenLayout layout_;
  bool needs_clear_ = true;
  bool output_lost_ = false;
  TerminalPen pen_;
  std::vector<uint32_t> screen_rgb_;
  std::vector<Cell> cells_;
  std::vector<Cell> shown_cells_;
  std::string out_;
  OutputGovernor governor_;
  uint64_t pictures_sent_ = 0;
  KeyDecoder decoder_;
};

// The terminal display for the program: standard output, keys from standard input or, when
// that is not a terminal, from /dev/tty; colours as COLORTERM announces them. `speed` in
// passes per second (0: as fast as the machine goes); nullopt: kTerminalPassesPerSecond.
std::unique_ptr<Backend> MakeTerminalBackend(std::optional<uint32_t> speed, Clock& clock);

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_H
