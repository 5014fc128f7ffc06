#include "host/backends/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "host/backends/terminal/terminal_dither.h"
#include "host/present.h"

// --- Output rate ---------------------------------------------------------------------------

namespace {
// A write that takes longer than this was held up by the link, not by the program.
constexpr int64_t kHeldUpNs = 2'000'000;
// Beyond this the estimate says nothing any more; it starts again from the next hold-up.
constexpr double kFastestBytesPerSecond = 1e9;
}  // namespace

void OutputGovernor::Wrote(std::size_t bytes, int64_t start_ns, int64_t end_ns, int64_t work_ns) {
  const int64_t took_ns = end_ns - start_ns;
  if (took_ns >= kHeldUpNs) {
    const double measured = static_cast<double>(bytes) * 1e9 / static_cast<double>(took_ns);
    bytes_per_second_ =
        bytes_per_second_ == 0 ? measured : 0.7 * bytes_per_second_ + 0.3 * measured;
  } else if (bytes_per_second_ != 0) {
    bytes_per_second_ *= 1.1;
    if (bytes_per_second_ > kFastestBytesPerSecond) bytes_per_second_ = 0;
  }
  next_ns_ = end_ns + work_ns;
  if (bytes_per_second_ != 0) {
    next_ns_ += static_cast<int64_t>(1.25 * static_cast<double>(bytes) * 1e9 / bytes_per_second_);
  }
}

// --- Giving the terminal back, also from a signal handler ---------------------------------

namespace {

// The terminal as it was before the backend took it, and as the backend keeps it. The
// descriptors and settings are written only while no outside changes are registered; the
// flags may change at any time, and are read by the functions below.
struct HeldTerminal {
  int input_fd = -1;
  int output_fd = -1;
  termios settings{};  // before
  termios raw{};       // while held
  // What has to be undone besides: a picture perhaps cut short (TerminalGraphics as a
  // number), colour registers asked for, answers still on their way.
  volatile std::sig_atomic_t drawing = 0;
  volatile std::sig_atomic_t registers_asked = 0;
  volatile std::sig_atomic_t answers_due = 0;
  // How long an answer may take here: twice what the answers to the probe took, at least
  // the probe's own time.
  volatile std::sig_atomic_t answer_wait_ms = kProbeTimeoutMs;
  // What ends a kitty picture here (kKittyLeave, made fit for a multiplexer's pane).
  char kitty_leave[128] = {};
  std::size_t kitty_leave_size = 0;
};
HeldTerminal held;

volatile std::sig_atomic_t resized = 0;

void OnResize(int) {
  resized = 1;
}

// A few tries only: a terminal that takes nothing must not hold the program up forever.
void WriteHeld(std::string_view text) {
  const char* bytes = text.data();
  std::size_t left = text.size();
  for (int attempt = 0; left > 0 && attempt < 4; ++attempt) {
    const ssize_t written = ::write(held.output_fd, bytes, left);
    if (written > 0) {
      bytes += written;
      left -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno != EINTR) {
      break;
    }
  }
}

int64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// Reads the terminal until the answer "CSI ? ... S" to the registers put back has come, or
// as long as answers take here has passed (a second at least: a terminal that granted the
// registers answers their reset too, and a loaded link may be slower now than when it was
// measured): an answer that came after the ordinary settings are back would be echoed and
// read by the shell. What else comes meanwhile is dropped.
void AwaitRegistersAnswer() {
  constexpr int kLeastRegistersWaitMs = 1000;
  const int64_t deadline_ms =
      MonotonicMs() + std::max<int64_t>(held.answer_wait_ms, kLeastRegistersWaitMs);
  int matched = 0;  // of ESC [ ?, then parameters up to the final byte
  for (;;) {
    const int64_t left_ms = deadline_ms - MonotonicMs();
    if (left_ms <= 0) return;
    pollfd ready{held.input_fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left_ms));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & POLLIN) == 0) return;
    char buffer[64];
    const ssize_t got = ::read(held.input_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) {
      const char byte = buffer[i];
      if (matched == 3 && byte == 'S') return;
      if (matched == 3 && ((byte >= '0' && byte <= '9') || byte == ';')) continue;
      const char expected[] = {'\x1b', '[', '?'};
      matched = matched < 3 && byte == expected[matched] ? matched + 1 : byte == '\x1b' ? 1 : 0;
    }
  }
}

// Async-signal-safe: the crash and stop handlers call it as well as the ordinary ways out.
void GiveBackHeld() {
  const int saved_errno = errno;
  if (held.drawing == static_cast<int>(TerminalGraphics::kSixel)) WriteHeld(kSixelAbandon);
  if (held.drawing == static_cast<int>(TerminalGraphics::kKitty)) {
    WriteHeld(std::string_view(held.kitty_leave, held.kitty_leave_size));
  }
  if (held.registers_asked != 0) {
    WriteHeld(kResetColourRegisters);
    AwaitRegistersAnswer();
  }
  WriteHeld(kLeaveScreen);
  // Answers to the probe that are still to come cannot be stopped; those already here are
  // dropped rather than left to the shell.
  if (held.answers_due != 0) ::tcflush(held.input_fd, TCIFLUSH);
  while (::tcsetattr(held.input_fd, TCSANOW, &held.settings) != 0 && errno == EINTR) {
  }
  errno = saved_errno;
}

// Async-signal-safe: after a stop, the terminal is taken again and drawn anew.
void TakeHeldAgain() {
  const int saved_errno = errno;
  while (::tcsetattr(held.input_fd, TCSANOW, &held.raw) != 0 && errno == EINTR) {
  }
  WriteHeld(kEnterScreen);
  if (held.registers_asked != 0) WriteHeld(kAskColourRegisters);  // its answer is filtered out
  resized = 1;  // the next picture measures the terminal and draws every cell
  errno = saved_errno;
}

}  // namespace

// --- The backend ---------------------------------------------------------------------------

namespace {

// Whether no process outside this one's process group, in its session, is the parent of a
// member of it: then no shell can continue the group once it stops (an orphaned group, for
// which the system drops stops). Walks up from this process through its group's members.
bool OrphanedProcessGroup() {
  const pid_t group = ::getpgrp();
  const pid_t session = ::getsid(0);
  pid_t process = ::getpid();
  for (int hops = 0; hops < 64; ++hops) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // "PID (NAME) STATE PPID ...": the name may hold anything, so its last ")" is looked for.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return true;
    std::istringstream fields(line.substr(name_end + 1));
    std::string state;
    pid_t parent = 0;
    if (!(fields >> state >> parent) || parent <= 1) return true;
    if (::getpgid(parent) != group) return ::getsid(parent) != session;
    process = parent;
  }
  return true;
}

// The largest character cell believed, in pixels: larger than any font a terminal shows.
constexpr int kLargestCellPx = 256;

// The cell size that the window's size in pixels gives, if the terminal says it. Some
// terminals count a border into the pixels; floor division leaves it out.
CellPixels WindowCell(const winsize& size) {
  if (size.ws_col == 0 || size.ws_row == 0 || size.ws_xpixel < size.ws_col ||
      size.ws_ypixel < size.ws_row) {
    return {};
  }
  const CellPixels cell{size.ws_xpixel / size.ws_col, size.ws_ypixel / size.ws_row};
  if (cell.width > kLargestCellPx || cell.height > kLargestCellPx) return {};
  return cell;
}

}  // namespace

TerminalBackend::TerminalBackend(const TerminalSetup& setup, Clock& clock)
    : setup_(setup),
      clock_(clock),
      pacer_(clock, setup.passes_per_second),
      screen_rgb_(kScreenPixels),
      shown_pixels_(kScreenPixels) {
  if (::tcgetattr(setup_.input_fd, &saved_) != 0) {
    const std::string refusal = std::string("cannot use the terminal: ") + std::strerror(errno);
    if (setup_.close_input) ::close(setup_.input_fd);
    throw BackendError(refusal, kExitUnavailable);
  }
  if (setup_.graphics == TerminalGraphics::kBlocks) drawing_ = TerminalGraphics::kBlocks;
}

TerminalBackend::~TerminalBackend() {
  GiveBack();
  if (setup_.close_input) ::close(setup_.input_fd);
}

void TerminalBackend::Hold() {
  if (holding_) return;
  ::tcgetattr(setup_.input_fd, &saved_);  // as it is now; on failure as it was at the start
  // Raw: every byte as it comes, no echo, Ctrl+C and Ctrl+Z as bytes, no output processing;
  // reads never wait.
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  held.input_fd = setup_.input_fd;
  held.output_fd = setup_.output_fd;
  held.settings = saved_;
  held.raw = raw;
  held.drawing = static_cast<int>(drawing_);
  held.registers_asked = registers_asked_ ? 1 : 0;
  held.answers_due = 0;
  held.answer_wait_ms = answer_wait_ms_ > 0 ? answer_wait_ms_ : kProbeTimeoutMs;
  // Before the terminal changes, so that no moment is unguarded.
  SetOutsideChanges({GiveBackHeld, TakeHeldAgain});
  holding_ = true;

  struct sigaction on_resize {};
  on_resize.sa_handler = OnResize;
  sigemptyset(&on_resize.sa_mask);
  sigaction(SIGWINCH, &on_resize, &previous_resize_action_);

  while (::tcsetattr(setup_.input_fd, TCSANOW, &raw) != 0 && errno == EINTR) {
  }
  out_.assign(kEnterScreen);
  if (registers_asked_) out_ += kAskColourRegisters;  // taken again after mode 03h
  Send();
  if (drawing_ == TerminalGraphics::kAuto) {
    // Asked once, on the alternate screen before its first clear, in raw mode: nothing of
    // the request or the answers shows.
    probed_at_ = std::chrono::steady_clock::now();
    probed_ = true;
    held.answers_due = 1;  // a stop or signal meanwhile leaves no answer for the shell
    ProbeTerminal(setup_.input_fd, setup_.output_fd, kProbeTimeoutMs, !InsideMultiplexer(), filter_,
                  typed_);
    NoteAnswers();
    winsize size{};
    ::ioctl(setup_.output_fd, TIOCGWINSZ, &size);  // all 0 when it fails
    Choose(size);
  }
  const std::string leave = KittyCommands(kKittyLeave);
  held.kitty_leave_size = std::min(leave.size(), sizeof held.kitty_leave);
  std::memcpy(held.kitty_leave, leave.data(), held.kitty_leave_size);
  held.drawing = static_cast<int>(drawing_);
  resized = 1;  // the first picture measures the terminal and clears it
}

void TerminalBackend::Choose(const winsize& size) {
  const TerminalAnswers& answers = filter_.Answers();
  // An answer is believed only for a cell a terminal can have: a bogus one would make the
  // picture, and what it takes to draw it, enormous.
  const auto plausible = [](CellPixels cell) {
    return cell.width > 0 && cell.width <= kLargestCellPx && cell.height > 0 &&
           cell.height <= kLargestCellPx;
  };
  const CellPixels answered{answers.cell_width_px, answers.cell_height_px};
  if (plausible(answered)) {
    reported_cell_ = answered;
  } else if (size.ws_col > 0 && size.ws_row > 0) {
    const CellPixels from_text{answers.text_width_px / size.ws_col,
                               answers.text_height_px / size.ws_row};
    if (plausible(from_text)) reported_cell_ = from_text;
  }
  const bool cell_known = reported_cell_.Known() || WindowCell(size).Known();
  switch (setup_.graphics) {
    case TerminalGraphics::kAuto:
      if (!cell_known) {
        drawing_ = TerminalGraphics::kBlocks;  // pixels would not come out 4:3
      } else if (answers.kitty_graphics) {
        drawing_ = TerminalGraphics::kKitty;
      } else if (answers.SixelWith256Colours()) {
        drawing_ = TerminalGraphics::kSixel;
      } else {
        drawing_ = TerminalGraphics::kBlocks;
      }
      break;
    case TerminalGraphics::kSixel:
    case TerminalGraphics::kKitty:
    case TerminalGraphics::kBlocks:
      drawing_ = setup_.graphics;
      break;
  }
  if (drawing_ == TerminalGraphics::kSixel && !sixel_) sixel_ = std::make_unique<SixelEncoder>();
  kitty_payload_ = KittyPngAvailable() ? KittyPayload::kPng : KittyPayload::kRgb;
}

// The kitty protocol's commands as this terminal is to get them: as they are, or made fit for
// a multiplexer's pane, which would take them for its title.
std::string TerminalBackend::KittyCommands(std::string_view commands) const {
  if (!InsideMultiplexer()) return std::string(commands);
  return ForMultiplexer(commands, InsideTmux());
}

void TerminalBackend::GiveBack() {
  if (!holding_) return;
  holding_ = false;
  SetOutsideChanges({});
  GiveBackHeld();
  sigaction(SIGWINCH, &previous_resize_action_, nullptr);
}

void TerminalBackend::SetMode(uint8_t mode) {
  // The terminal is taken at the first picture, not here: until then the picture is still
  // being read (perhaps from a pipe that is slow to come), Ctrl+C in the ordinary mode of
  // the terminal is the break key as a signal, and an error stop prints its message on the
  // ordinary screen without a flash of the other one.
  graphics_ = mode == kGraphicsMode;
  if (!graphics_) GiveBack();
}

void TerminalBackend::Wait(const Screen& shown, uint32_t ms, Keyboard& keys) {
  const int64_t deadline_ns = clock_.NowNs() + int64_t{ms} * 1'000'000;
  if (graphics_) Hold();
  Show(shown);
  clock_.SleepUntilNs(deadline_ns);
  ReadKeys(keys);
}

void TerminalBackend::Pass(const Screen& shown, Keyboard& keys) {
  if (graphics_) Hold();
  Show(shown);
  pacer_.Pace();
  ReadKeys(keys);
}

int TerminalBackend::Finish(RunEnd) {
  GiveBack();
  if (unbelieved_) {
    std::fprintf(stderr,
                 "ziduriz: the terminal said it had %d x %d cells, more than %d a side is not "
                 "believed: the picture was drawn for %d x %d\n",
                 unbelieved_->columns, unbelieved_->rows, kLargestTerminalCells,
                 unbelieved_->drawn_columns, unbelieved_->drawn_rows);
    unbelieved_.reset();
  }
  return 0;
}

void TerminalBackend::FitToTerminal() {
  winsize size{};
  int columns = 80, rows = 24;  // what a terminal that does not say is taken to have
  if (::ioctl(setup_.output_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  if (columns > kLargestTerminalCells || rows > kLargestTerminalCells) {
    const int drawn_columns = std::min(columns, kLargestTerminalCells);
    const int drawn_rows = std::min(rows, kLargestTerminalCells);
    unbelieved_ = Unbelieved{columns, rows, drawn_columns, drawn_rows};
    columns = drawn_columns;
    rows = drawn_rows;
  }
  // What the window's size says now goes first: the font may have changed since the
  // terminal was asked.
  const CellPixels cell = WindowCell(size).Known() ? WindowCell(size) : reported_cell_;
  layout_ = FitScreen(columns, rows, cell);
  pixels_now_ = false;
  if (drawing_ == TerminalGraphics::kSixel || drawing_ == TerminalGraphics::kKitty) {
    const bool sixel = drawing_ == TerminalGraphics::kSixel;
    const TerminalAnswers& answers = filter_.Answers();
    // A sixel image that reaches the last row scrolls the screen up in xterm, every picture:
    // that row stays free. The kitty protocol keeps the cursor where it is (C=1).
    picture_ = FitPicture(columns, rows, cell.Known() ? cell : kAssumedCell,
                          sixel ? answers.sixel_max_width : 0, sixel ? answers.sixel_max_height : 0,
                          sixel ? 1 : 0);
    pixels_now_ = !picture_.Empty();
  }
  needs_clear_ = true;
}

void TerminalBackend::Show(const Screen& shown) {
  if (!holding_ || output_lost_) return;
  if (resized != 0) {
    resized = 0;
    FitToTerminal();
  }
  const int64_t start_ns = clock_.NowNs();
  if (!governor_.ReadyAt(start_ns)) return;  // the link is still busy: drop this one
  out_.clear();
  if (cut_short_) {
    cut_short_ = false;
    if (drawing_ == TerminalGraphics::kSixel) out_ += kSixelAbandon;
    if (drawing_ == TerminalGraphics::kKitty) out_ += KittyCommands(kKittyAbandon);
  }
  if (pixels_now_) {
    DrawPixels(shown);
  } else {
    DrawBlocks(shown);
  }
  if (out_.empty()) return;
  Send(clock_.NowNs() - start_ns);
  ++pictures_sent_;
}

void TerminalBackend::DrawBlocks(const Screen& shown) {
  ConvertScreen(shown, screen_rgb_.data());
  ScaleToCells(screen_rgb_.data(), layout_, cells_);
  DitherCells(cells_, layout_, setup_.colours);
  if (needs_clear_) {
    needs_clear_ = false;
    out_ += ClearScreen(setup_.colours);
    pen_ = TerminalPen{};
    shown_cells_.assign(cells_.size(), Cell{});
  }
  EncodeChanges(layout_, setup_.colours, cells_, shown_cells_, pen_, out_);
}

void TerminalBackend::DrawPixels(const Screen& shown) {
  if (!needs_clear_ && shown.colours_version == shown_colours_version_ &&
      std::memcmp(shown.pixels, shown_pixels_.data(), kScreenPixels) == 0) {
    return;  // the same picture as last time
  }
  const std::size_t before = out_.size();
  if (needs_clear_) out_ += ClearScreen(setup_.colours);
  ReplicatePixels(shown.pixels, picture_.width, picture_.height, enlarged_);
  bool made = false;
  if (drawing_ == TerminalGraphics::kSixel) {
    out_ += "\x1b[" + std::to_string(picture_.row + 1) + ";" + std::to_string(picture_.column + 1) +
            "H";
    made = sixel_->Encode(enlarged_.data(), picture_.width, picture_.height, shown.colours, out_);
  } else {
    std::string frame;
    made = EncodeKittyFrame(enlarged_.data(), picture_.width, picture_.height, shown.colours,
                            picture_.column, picture_.row, kitty_payload_, frame);
    out_ += KittyCommands(frame);
  }
  if (!made) {  // out of memory: this picture is left out, the next one tries again
    out_.resize(before);
    return;
  }
  needs_clear_ = false;
  std::memcpy(shown_pixels_.data(), shown.pixels, kScreenPixels);
  shown_colours_version_ = shown.colours_version;
}

void TerminalBackend::Send(int64_t work_ns) {
  const int64_t start_ns = clock_.NowNs();
  const ssize_t written = ::write(setup_.output_fd, out_.data(), out_.size());
  const int64_t end_ns = clock_.NowNs();
  if (written == static_cast<ssize_t>(out_.size())) {
    governor_.Wrote(out_.size(), start_ns, end_ns, work_ns);
  } else if (written >= 0 || errno == EINTR || errno == EAGAIN) {
    // Cut short by a signal: the rest is dropped rather than waited for, so that a signal
    // is acted on even when the link is stuck; the next picture ends what was cut and is
    // drawn in full.
    governor_.Wrote(static_cast<std::size_t>(std::max<ssize_t>(written, 0)), start_ns, end_ns,
                    work_ns);
    needs_clear_ = true;
    cut_short_ = true;
  } else {
    output_lost_ = true;  // the terminal is gone; its hang-up signal ends the run
  }
}

void TerminalBackend::ReadKeys(Keyboard& keys) {
  if (!holding_) return;
  const bool was_pending = filter_.Pending() || decoder_.Pending();
  bool got_any = false;
  std::string passed = std::move(typed_);
  typed_.clear();
  pollfd input{setup_.input_fd, POLLIN, 0};
  while (::poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0) {
    char buffer[256];
    const ssize_t got = ::read(setup_.input_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // The terminal's answers, also late ones, are taken out before the keys are read.
    filter_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), passed);
    got_any = true;
  }
  // A sequence still unfinished a whole pass later was a key of its own (a lone Escape).
  if (was_pending && !got_any) filter_.Flush(passed);
  decoder_.Feed(passed, keys);
  if (was_pending && !got_any) decoder_.Flush(keys);
  NoteAnswers();
  if (decoder_.SuspendAsked()) Suspend();
}

// Ctrl+Z, which raw mode hands over as a byte: the program stops as the terminal would have
// stopped it, through the machine's stop (the terminal given back, taken again when the
// shell lets the program go on). Where nobody could let it go on (stops ignored from the
// start, as a shell without job control leaves them, or a process group that no shell
// looks after), it is ignored.
void TerminalBackend::Suspend() {
  struct sigaction stop {};
  if (sigaction(SIGTSTP, nullptr, &stop) != 0 || stop.sa_handler == SIG_IGN ||
      stop.sa_handler == SIG_DFL || OrphanedProcessGroup()) {
    return;
  }
  ::kill(0, SIGTSTP);  // the whole process group, as the terminal sends it
}

void TerminalBackend::NoteAnswers() {
  // What is to be undone at the end, also after answers that came late.
  if (!probed_) return;
  const bool complete = filter_.Answers().complete;
  if (complete && answer_wait_ms_ == 0) {
    const auto took = std::chrono::steady_clock::now() - probed_at_;
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    answer_wait_ms_ = static_cast<int>(std::clamp<int64_t>(2 * took_ms, kProbeTimeoutMs, 2000));
  }
  if (filter_.Answers().colour_registers > 0) registers_asked_ = true;
  held.answers_due = complete ? 0 : 1;
  held.registers_asked = registers_asked_ ? 1 : 0;
  if (answer_wait_ms_ > 0) held.answer_wait_ms = answer_wait_ms_;
}

// --- For the program -------------------------------------------------------------------------

std::unique_ptr<Backend> MakeTerminalBackend(Speed speed, TerminalGraphics graphics,
                                             std::optional<ColourMode> colours, Clock& clock) {
  if (::isatty(STDOUT_FILENO) == 0) {
    throw BackendError("the terminal display needs standard output to be a terminal",
                       kExitUnavailable);
  }
  if (const char* term = std::getenv("TERM"); term != nullptr && std::strcmp(term, "dumb") == 0) {
    throw BackendError("the terminal cannot show pictures (TERM=dumb)", kExitUnavailable);
  }
  TerminalSetup setup;
  setup.output_fd = STDOUT_FILENO;
  setup.input_fd = STDIN_FILENO;
  if (::isatty(STDIN_FILENO) == 0) {
    setup.input_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (setup.input_fd < 0) {
      throw BackendError("no terminal to read keys from: " + std::string(std::strerror(errno)),
                         kExitUnavailable);
    }
    setup.close_input = true;
  }
  setup.colours = colours.value_or(ColourModeFor(std::getenv("COLORTERM")));
  setup.graphics = graphics;
  setup.passes_per_second = speed.PassesPerSecondOr(kTerminalPassesPerSecond);
  return std::make_unique<TerminalBackend>(setup, clock);
}
