// The terminal display: the emulated screen drawn in the terminal of standard output, and
// keys read from the same terminal in raw mode. It works the same in a local terminal and
// over SSH, and needs no display server. Where the terminal draws pixels it gets the
// picture as pixels, a sixel image or an image of the kitty graphics protocol each
// picture; elsewhere two pixels a character cell, in half blocks of 24-bit, 256 or 16
// colours. Either way the picture is 4:3 on the screen for the cell size the terminal
// reports, as large as fits, centred, with black around it.
//
// The first picture of mode 13h takes the terminal: alternate screen, hidden cursor, raw
// mode, and the resize signal watched (the picture is fitted again). Unless half blocks
// were asked for, the terminal is then asked what it can draw (terminal_probe.h; at most
// 200 ms, and its answers never show or count as keys); a sixel terminal is also asked for
// 256 colour registers. Mode 03h gives every one of these back (the number of registers
// too), and so do Finish and the destructor; a crash or a stop gives them back through the
// machine's signal handlers, and going on after a stop takes them again and draws the
// whole picture (SetOutsideChanges). Passes are paced to `passes_per_second`, WaitMs
// sleeps in real time. Half blocks send only the cells that changed, pixels the whole
// picture when anything changed, in one write a picture; while the link to the terminal
// is still busy with what was sent before, or the last picture took long to make,
// pictures are dropped (OutputGovernor), so a slow link keeps up with the keys.
//
// A terminal that says it has more than kLargestTerminalCells columns or rows (a pseudo-
// terminal takes any size it is told, up to 65535) is not believed: the picture is drawn as
// for a terminal of at most that many a side, from its top left corner, so that the memory
// and time a picture takes stay bounded; Finish says so in one line on standard error.
//
// Failures: MakeTerminalBackend throws BackendError (kExitUnavailable) when standard output
// is not a terminal, TERM says it cannot move a cursor ("dumb"), or no terminal can be read
// for keys. A terminal that goes away during the run is no error here: nothing more is
// drawn, and its hang-up signal ends the run.
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_H

#include <termios.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/backends/terminal/terminal_keys.h"
#include "host/backends/terminal/terminal_kitty.h"
#include "host/backends/terminal/terminal_modes.h"
#include "host/backends/terminal/terminal_pixels.h"
#include "host/backends/terminal/terminal_probe.h"
#include "host/backends/terminal/terminal_screen.h"
#include "host/backends/terminal/terminal_sixel.h"
#include "host/clock.h"
#include "host/speed.h"

struct winsize;

inline constexpr uint32_t kTerminalPassesPerSecond = 30;

// Measures how fast the terminal takes what is written to it, and says when the next
// picture may be sent. A write that returns at once tells nothing but that the link kept
// up; a write held up for a while tells the rate of the link. Once a rate is known, a
// picture is followed by a pause long enough to send it and a quarter more, so that what
// piles up in the buffers on the way drains; each write that is not held up raises the
// estimate a little, so a link that got faster is used again. A picture that took long to
// make (a large one on a slow or busy machine) is followed by a pause as long, so that making
// pictures takes at most half of the time and the machine keeps its pace.
class OutputGovernor {
 public:
  bool ReadyAt(int64_t now_ns) const { return now_ns >= next_ns_; }
  // `bytes` were written by a call that began at start_ns and returned at end_ns, after
  // `work_ns` spent making them.
  void Wrote(std::size_t bytes, int64_t start_ns, int64_t end_ns, int64_t work_ns = 0);
  double BytesPerSecond() const { return bytes_per_second_; }  // 0: no write was held up yet

 private:
  double bytes_per_second_ = 0;
  int64_t next_ns_ = 0;
};

// Where cells of unknown size are needed all the same (pixels asked for of a terminal that
// does not say its cell size), they are taken to be this large.
inline constexpr CellPixels kAssumedCell = {8, 16};

// The most columns and rows a terminal is believed to have: more than an 8K screen of a font
// 2 pixels wide holds (3840 columns).
inline constexpr int kLargestTerminalCells = 4096;

struct TerminalSetup {
  int input_fd = 0;          // the terminal keys come from, whose modes are set
  int output_fd = 1;         // where the pictures go
  bool close_input = false;  // input_fd was opened for the backend, which closes it
  ColourMode colours = ColourMode::kTrueColour;           // of half blocks, and of the black around
  uint32_t passes_per_second = kTerminalPassesPerSecond;  // 0: as fast as the machine goes
  TerminalGraphics graphics = TerminalGraphics::kAuto;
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
  int Finish(RunEnd end) override;

  uint64_t PicturesSent() const { return pictures_sent_; }
  // How pictures are drawn: kAuto until the first picture took the terminal, then kSixel,
  // kKitty or kBlocks. `Answers` are what the terminal said when it was asked.
  TerminalGraphics Drawing() const { return drawing_; }
  const TerminalAnswers& Answers() const { return filter_.Answers(); }

 private:
  void Hold();
  void Choose(const winsize& size);
  void GiveBack();
  void FitToTerminal();
  void Show(const Screen& shown);
  void DrawBlocks(const Screen& shown);
  void DrawPixels(const Screen& shown);
  void Send(int64_t work_ns = 0);
  void ReadKeys(Keyboard& keys);
  void Suspend();
  std::string KittyCommands(std::string_view commands) const;
  void NoteAnswers();

  TerminalSetup setup_;
  Clock& clock_;
  Pacer pacer_;
  termios saved_{};
  bool graphics_ = false;  // in the graphics mode, where the first picture takes the terminal
  bool holding_ = false;
  struct sigaction previous_resize_action_ {};

  // The last size of the terminal that was not believed, and what was drawn instead; said
  // at Finish.
  struct Unbelieved {
    int columns = 0, rows = 0;
    int drawn_columns = 0, drawn_rows = 0;
  };
  std::optional<Unbelieved> unbelieved_;

  TerminalGraphics drawing_ = TerminalGraphics::kAuto;
  CellPixels reported_cell_;  // by the terminal's answers; TIOCGWINSZ goes first
  ScreenLayout layout_;
  PixelPicture picture_;     // where pixels go, when pixels_now_
  bool pixels_now_ = false;  // false: half blocks, also in a pixel mode too small for one
  bool needs_clear_ = true;
  bool cut_short_ = false;  // the last write ended inside a picture
  bool output_lost_ = false;
  TerminalPen pen_;
  std::vector<uint32_t> screen_rgb_;
  std::vector<Cell> cells_;
  std::vector<Cell> shown_cells_;
  std::vector<uint8_t> shown_pixels_;  // the screen as last drawn in pixels
  uint64_t shown_colours_version_ = 0;
  std::vector<uint8_t> enlarged_;
  std::unique_ptr<SixelEncoder> sixel_;
  KittyPayload kitty_payload_ = KittyPayload::kRgb;
  std::string out_;
  OutputGovernor governor_;
  uint64_t pictures_sent_ = 0;
  ReplyFilter filter_;
  bool probed_ = false;  // the terminal was asked
  std::chrono::steady_clock::time_point probed_at_;
  int answer_wait_ms_ = 0;        // how long answers may take; 0 until they all came
  bool registers_asked_ = false;  // granted: put back when leaving, asked again when taken
  std::string typed_;             // keys that came while the terminal was asked, not yet decoded
  KeyDecoder decoder_;
};

// The terminal display for the program: standard output, keys from standard input or, when
// that is not a terminal, from /dev/tty; half-block colours as COLORTERM announces them
// unless `colours` says. At its own pace `speed` is kTerminalPassesPerSecond.
std::unique_ptr<Backend> MakeTerminalBackend(Speed speed, TerminalGraphics graphics,
                                             std::optional<ColourMode> colours, Clock& clock);

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_H
