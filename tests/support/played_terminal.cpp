/*
 * Plays a terminal at the master end of a pseudo-terminal while the program under test holds the
 * other end. Play starts a thread in Run, which reads what the program writes, keeps it in
 * received_ and sends back the personality's replies to the requests it recognises. The test's
 * thread shares received_, answered_ and answered_bytes_ with it under mutex_, while playing_ and
 * the two look counters are atomics read without the lock. Unplayed, the test's thread reads the
 * master end itself.
 */
#include "tests/support/played_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <gtest/gtest.h>

const Personality kXtermVt340 = [] {
  Personality terminal;
  terminal.name = "xterm -ti vt340";
  terminal.registers = "\x1b[?1;0;256S";
  terminal.reset = "\x1b[?1;0;1024S";
  terminal.geometry = "\x1b[?2;0;1000;1000S";
  terminal.da1 = "\x1b[?63;1;2;4;6;9;15;16;22;28c";
  return terminal;
}();

// geometry, text_size and cell_size stay empty, so Run takes those requests out of the stream
// without replying.
const Personality kSixteenRegisters = [] {
  Personality terminal;
  terminal.name = "16 registers";
  terminal.registers = "\x1b[?1;0;16S";
  terminal.reset = "\x1b[?1;0;16S";
  terminal.da1 = "\x1b[?64;1;2;4;6;9;15;16;17;18;21;22;28c";
  return terminal;
}();

const Personality kKitty = [] {
  Personality terminal;
  terminal.name = "kitty";
  terminal.kitty = "\x1b_Gi=31;OK\x1b\\";
  terminal.text_size = "\x1b[4;480;800t";
  terminal.cell_size = "\x1b[6;20;10t";
  terminal.da1 = "\x1b[?62;c";
  return terminal;
}();

const Personality kTmux = [] {
  Personality terminal;
  terminal.name = "tmux";
  terminal.da1 = "\x1b[?1;2c";
  return terminal;
}();

const Personality kSilent = [] {
  Personality terminal;
  terminal.name = "silent";
  return terminal;
}();

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master_, 0);
  EXPECT_EQ(::grantpt(master_), 0);
  EXPECT_EQ(::unlockpt(master_), 0);
  // Held open here for the object's whole life: on Linux, reads of the master end fail once the
  // last descriptor of this side is closed.
  terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
  EXPECT_GE(terminal_, 0);
}

// The thread uses master_, so it has to be joined before the descriptors are closed.
PseudoTerminal::~PseudoTerminal() {
  Stop();
  ::close(terminal_);
  ::close(master_);
}

void PseudoTerminal::Resize(int columns, int rows, int width_px, int height_px) {
  // winsize puts rows first: Resize(80, 24) stores 24, then 80.
  const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
                     static_cast<unsigned short>(width_px), static_cast<unsigned short>(height_px)};
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
}

void PseudoTerminal::MakeRaw() {
  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal_, &raw), 0);
  cfmakeraw(&raw);
  // With both at 0 a read returns at once, giving 0 bytes when nothing waits.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ASSERT_EQ(::tcsetattr(terminal_, TCSANOW, &raw), 0);
}

void PseudoTerminal::Play(const Personality& personality) {
  // Joining any earlier thread first lets the fields below change without the lock. playing_ must
  // be true before the new thread starts, or Run's loop would end at once.
  Stop();
  personality_ = personality;
  answered_.clear();
  answered_bytes_ = 0;
  playing_ = true;
  thread_ = std::thread([this] { Run(); });
}

void PseudoTerminal::Stop() {
  playing_ = false;
  if (thread_.joinable()) thread_.join();
}

std::string PseudoTerminal::Received() {
  if (!playing_) {
    std::string text;
    pollfd ready{master_, POLLIN, 0};
    while (::poll(&ready, 1, 100) > 0) {
      char buffer[65536];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
  // The answering side reads: once a look of its that began after this call has found
  // nothing, it has everything that was written before.
  const uint64_t asked = looks_begun_.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Look number `asked` may have begun before the last bytes were written, so its finding nothing
  // proves nothing. With asked = 7, the loop ends once look 8 or a later one comes back empty. Run
  // answers what it has read before it looks again, so replies to those bytes have gone out too.
  while (last_empty_look_.load() <= asked) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the terminal never went quiet";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(received_, std::string());
}

// `request` must equal one of Run's request strings exactly. One whose reply is empty is not
// recorded, so with kSilent this waits out the timeout and returns false.
bool PseudoTerminal::WaitForUnreadAnswers(std::string_view request, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool answered = false;
    std::size_t bytes = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answered = std::find(answered_.begin(), answered_.end(), request) != answered_.end();
      bytes = answered_bytes_;
    }
    int waiting = 0;
    // At least, not exactly: typed keys wait in the same queue but are not in answered_bytes_. For
    // kTmux asked for DA1, 7 bytes must be waiting.
    if (answered && ::ioctl(terminal_, FIONREAD, &waiting) == 0 &&
        static_cast<std::size_t>(waiting) >= bytes)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PseudoTerminal::Type(std::string_view bytes) {
  ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Returns once the program's side has something to read; a terminal still in line mode reports
  // that only after a complete line.
  pollfd ready{terminal_, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 2000), 1);
}

void PseudoTerminal::Answer(const std::string& bytes) {
  if (!bytes.empty() && ::write(master_, bytes.data(), bytes.size()) < 0) {
    ADD_FAILURE() << "cannot answer on the pseudo-terminal";
  }
}

void PseudoTerminal::Run() {
  // Each request in the order it came; the rest of what the program writes (pictures) is
  // only kept. A request may be split over reads, so the look-out keeps the last bytes.
  const std::pair<std::string_view, std::string Personality::*> requests[] = {
      {"\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\", &Personality::kitty},
      {"\x1b[14t", &Personality::text_size},
      {"\x1b[16t", &Personality::cell_size},
      {"\x1b[?1;3;256S", &Personality::registers},
      {"\x1b[?1;2;0S", &Personality::reset},
      {"\x1b[?2;4;0S", &Personality::geometry},
      {"\x1b[c", &Personality::da1}};
  std::string pending;
  bool typed = false;
  while (playing_) {
    pollfd ready{master_, POLLIN, 0};
    // The number is taken before the poll, so an empty look covers whatever was written before it
    // began.
    const uint64_t look = ++looks_begun_;
    if (::poll(&ready, 1, 10) <= 0) {
      last_empty_look_ = look;
      continue;
    }
    char buffer[65536];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(got));
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    if (personality_.delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(personality_.delay_ms));
    }
    // Sent once per Play, after the program's first bytes and ahead of any reply.
    if (!typed && !personality_.typed.empty()) {
      Answer(personality_.typed);
      typed = true;
    }
    for (;;) {
      std::size_t first = std::string::npos;
      const std::string* answer = nullptr;
      std::string_view asked;
      for (const auto& [request, member] : requests) {
        // Picks the request that came first; npos is the largest value, so a request not found
        // cannot win. In "x", CSI 16 t, CSI c the matches are at 1 and 6: cell_size is answered, 6
        // bytes are erased, and CSI c is found on the next turn.
        const std::size_t at = pending.find(request);
        if (at < first) {
          first = at;
          answer = &(personality_.*member);
          asked = request;
        }
      }
      if (answer == nullptr) break;
      Answer(*answer);
      if (!answer->empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        answered_.emplace_back(asked);
        answered_bytes_ += answer->size();
      }
      // Erased even when the reply is empty, or the same request would be found again without end.
      pending.erase(0, first + asked.size());
    }
    // The longest request is 35 bytes, so 64 keep the start of one split between reads.
    if (pending.size() > 64) pending.erase(0, pending.size() - 64);
  }
}
