// Finding out what the terminal can show, from its own answers, and keeping its answers
// from ever being taken for keys.
//
// The request asks, in this order: whether the kitty graphics protocol is there (a query
// image), the text area and the cell in pixels (CSI 14 t, CSI 16 t), for 256 sixel colour
// registers (XTSMGRAPHICS set: some sixel terminals start with 16, and the answer says
// how many there are now) and the largest sixel image it takes, and last the primary device
// attributes (DA1). Every terminal answers DA1, and terminals answer in order, so once
// DA1's answer is in, every other answer that will come has come.
//
// Use: with the terminal already in raw mode without echo (so that no answer shows on
// the screen), and on the alternate screen before it is first cleared (so that a
// terminal that prints a request it does not know leaves nothing behind), call
// ProbeTerminal. Keep the same ReplyFilter in front of the key decoder for the rest of
// the run: an answer that comes after the deadline (a slow link, a terminal that took
// long) is then taken out rather than read as key presses. Bytes that are not answers
// (keys typed meanwhile) come out of the filter unchanged and in order.
//
// Failures: none are reported. A terminal that does not answer by the deadline leaves
// `complete` false and whatever it had answered by then.
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_PROBE_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_PROBE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/backends/terminal/terminal_kitty.h"

inline constexpr std::string_view kProbeRequest =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"  // kitty graphics: a query image
    "\x1b[14t"                                    // the text area in pixels
    "\x1b[16t"                                    // a cell in pixels
    "\x1b[?1;3;256S"                              // 256 sixel colour registers, please
    "\x1b[?2;4;0S"                                // the largest sixel image it takes
    "\x1b[c";                                     // primary device attributes, last
static_assert(kProbeRequest.starts_with(kKittyQuery));

inline constexpr int kProbeTimeoutMs = 200;

// Asks for 256 sixel colour registers again (after a stop), and puts back the terminal's
// own number (when leaving). Both are answered like the request's, "CSI ? 1 ; 0 ; n S".
inline constexpr std::string_view kAskColourRegisters = "\x1b[?1;3;256S";
static_assert(kProbeRequest.find(kAskColourRegisters) != std::string_view::npos);
inline constexpr std::string_view kResetColourRegisters = "\x1b[?1;2;0S";

struct TerminalAnswers {
  bool complete = false;                      // DA1 answered
  std::vector<int> attributes;                // DA1's numbers (the first is the terminal's class)
  bool kitty_graphics = false;                // the query image was answered OK
  std::string kitty_reply;                    // the answer's message, "OK" or an error
  int text_width_px = 0, text_height_px = 0;  // CSI 4 ; height ; width t
  int cell_width_px = 0, cell_height_px = 0;  // CSI 6 ; height ; width t
  int colour_registers = 0;  // CSI ? 1 ; 0 ; n S (0: no answer): set, so to be put back
  int sixel_max_width = 0, sixel_max_height = 0;  // CSI ? 2 ; 0 ; width ; height S
  bool Sixel() const;                             // DA1 lists 4
  // Sixel with room for a frame's 256 colours: a terminal that does not say how many
  // registers it has is taken to have enough.
  bool SixelWith256Colours() const {
    return Sixel() && (colour_registers == 0 || colour_registers >= 256);
  }
};

// Takes the terminal's answers out of what it sends. Feed it every byte read from the
// terminal; what is not an answer is appended to `keys`, whole escape sequences
// included. An answer may be split over reads.
class ReplyFilter {
 public:
  void Feed(std::string_view bytes, std::string& keys);
  // Nothing more came: a sequence begun is not an answer after all (a lone Escape).
  void Flush(std::string& keys);
  bool Pending() const { return !sequence_.empty(); }
  const TerminalAnswers& Answers() const { return answers_; }

 private:
  enum class Verdict { kMore, kAnswer, kNotAnswer };
  Verdict Judge() const;
  void Take();  // sequence_ is a complete answer: note what it says

  std::string sequence_;
  TerminalAnswers answers_;
};

// Writes kProbeRequest to `output_fd` (without its kitty query unless `ask_kitty`) and reads
// `input_fd` until DA1's answer or `timeout_ms`, through `filter`; keys typed meanwhile are
// appended to `keys`. Returns the time it waited, in milliseconds.
int ProbeTerminal(int input_fd, int output_fd, int timeout_ms, bool ask_kitty, ReplyFilter& filter,
                  std::string& keys);

// Whether the terminal is a multiplexer's pane (tmux, screen), as $TMUX, $STY or TERM say:
// such a pane takes an application command (ESC _ ... ESC \, the kitty protocol's
// envelope) for its title, so none is sent there unasked. InsideTmux: tmux's in particular.
bool InsideMultiplexer();
bool InsideTmux();

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_PROBE_H
