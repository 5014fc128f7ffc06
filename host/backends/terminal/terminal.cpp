#include "host/backends/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/present.h"

// --- Output rate ---------------------------------------------------------------------------

namespace {
// A write that takes longer than this was held up by the link, not by the program.
constexpr int64_t kHeldUpNs = 2'000'000;
// Beyond this the estimate says nothing any more; it starts again from the next hold-up.
constexpr double kFastestBytesPerSecond = 1e9;
}  // namespace

void OutputGovernor::Wrote(std::size_t bytes, int64_t start_ns, int64_t end_ns) {
  const int64_t took_ns = end_ns - start_ns;
  if (took_ns >= kHeldUpNs) {
    const double measured = static_cast<double>(bytes) * 1e9 / static_cast<double>(took_ns);
    bytes_per_second_ =
        bytes_per_second_ == 0 ? measured : 0.7 * bytes_per_second_ + 0.3 * measured;
  } else if (bytes_per_second_ != 0) {
    bytes_per_second_ *= 1.1;
    if (bytes_per_second_ > kFastestBytesPerSecond) bytes_per_second_ = 0;
  }
  next_ns_ = end_ns;
  if (bytes_per_second_ != 0) {
    next_ns_ += static_cast<int64_t>(1.25 * static_cast<double>(bytes) * 1e9 / bytes_per_second_);
  }
}

// --- Giving the terminal back, also from a signal handler ---------------------------------

namespace {

// The terminal as it was before the backend took it, and as the backend keeps it. Written
// only while no outside changes are registered, read by the functions below.
struct HeldTerminal {
  int input_fd = -1;
  int output_fd = -1;
  termios settings{};  // before
  termios raw{};       // while held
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

// Async-signal-safe: the crash and stop handlers call it as well as the ordinary ways out.
void GiveBackHeld() {
  const int saved_errno = errno;
  WriteHeld(kLeaveScreen);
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
  resized = 1;  // the next picture measures the terminal and draws every cell
  errno = saved_errno;
}

}  // namespace

// --- The backend ---------------------------------------------------------------------------

TerminalBackend::TerminalBackend(const TerminalSetup& setup, Clock& clock)
    : setup_(setup),
      clock_(clock),
      pacer_(clock, setup.passes_per_second),
      screen_rgb_(kScreenPixels) {
  if (::tcgetattr(setup_.input_fd, &saved_) != 0) {
    const int reason = errno;
    if (setup_.close_input) ::close(setup_.input_fd);
    throw BackendError(std::string("cannot use the terminal: ") + std::strerror(reason),
                       kExitUnavailable);
  }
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
  held = {setup_.input_fd, setup_.output_fd, saved_, raw};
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
  Send();
  resized = 1;  // the first picture measures the terminal and clears it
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

bool TerminalBackend::Finish(bool) {
  GiveBack();
  return true;
}

void TerminalBackend::FitToTerminal() {
  winsize size{};
  int columns = 80, rows = 24;  // what a terminal that does not say is taken to have
  if (::ioctl(setup_.output_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  layout_ = FitScreen(columns, rows);
  needs_clear_ = true;
}

void TerminalBackend::Show(const Screen& shown) {
  if (!holding_ || output_lost_) return;
  if (resized != 0) {
    resized = 0;
    FitToTerminal();
  }
  if (!governor_.ReadyAt(clock_.NowNs())) return;  // the link is still busy: drop this one
  ConvertScreen(shown, screen_rgb_.data());
  ScaleToCells(screen_rgb_.data(), layout_, cells_);
  if (setup_.colours == ColourMode::kXterm256) QuantiseCells(cells_);
  out_.clear();
  if (needs_clear_) {
    needs_clear_ = false;
    out_ += kClearScreen;
    pen_ = TerminalPen{};
    shown_cells_.assign(cells_.size(), Cell{});
  }
  EncodeChanges(layout_, setup_.colours, cells_, shown_cells_, pen_, out_);
  if (out_.empty()) return;
  Send();
  ++pictures_sent_;
}

void TerminalBackend::Send() {
  const int64_t start_ns = clock_.NowNs();
  const ssize_t written = ::write(setup_.output_fd, out_.data(), out_.size());
  const int64_t end_ns = clock_.NowNs();
  if (written == static_cast<ssize_t>(out_.size())) {
    governor_.Wrote(out_.size(), start_ns, end_ns);
  } else if (written >= 0 || errno == EINTR || errno == EAGAIN) {
    // Cut short by a signal: the rest is dropped rather than waited for, so that a signal
    // is acted on even when the link is stuck; the next picture is drawn in full.
    governor_.Wrote(static_cast<std::size_t>(std::max<ssize_t>(written, 0)), start_ns, end_ns);
    needs_clear_ = true;
  } else {
    output_lost_ = true;  // the terminal is gone; its hang-up signal ends the run
  }
}

void TerminalBackend::ReadKeys(Keyboard& keys) {
  if (!holding_) return;
  const bool was_pending = decoder_.Pending();
  bool got_any = false;
  pollfd input{setup_.input_fd, POLLIN, 0};
  while (::poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0) {
    char buffer[256];
    const ssize_t got = ::read(setup_.input_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), keys);
    got_any = true;
  }
  // A sequence still unfinished a whole pass later was a key of its own (a lone Escape).
  if (was_pending && !got_any) decoder_.Flush(keys);
}

// --- For the program -------------------------------------------------------------------------

std::unique_ptr<Backend> MakeTerminalBackend(std::optional<uint32_t> speed, Clock& clock) {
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
  setup.colours = ColourModeFor(std::getenv("COLORTERM"));
  setup.passes_per_second = speed.value_or(kTerminalPassesPerSecond);
  return std::make_unique<TerminalBackend>(setup, clock);
}
