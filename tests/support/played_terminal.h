// A pseudo-terminal whose other side plays a terminal, for tests of the terminal display:
// the program's side is the pseudo-terminal itself (a real terminal device, set as the
// test needs), the test's side reads everything written there and answers each request
// that the terminal it plays would answer, as that terminal answers it.
//
// Use: PseudoTerminal pty; pty.Play(kXtermVt340) starts the answering side (until Stop or
// the end), or leave it unplayed and read with pty.Received(). Received() gives what was
// written since the last call. Failures of the system calls end the test (ASSERT).
#ifndef ZIDURIZ_TESTS_SUPPORT_PLAYED_TERMINAL_H
#define ZIDURIZ_TESTS_SUPPORT_PLAYED_TERMINAL_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What a terminal answers to each request the program may send ("": nothing).
struct Personality {
  const char* name = "";
  std::string kitty;      // to the kitty graphics query
  std::string text_size;  // to CSI 14 t
  std::string cell_size;  // to CSI 16 t
  std::string registers;  // to CSI ? 1 ; 3 ; 256 S (256 colour registers, please)
  std::string reset;      // to CSI ? 1 ; 2 ; 0 S (the terminal's own number again)
  std::string geometry;   // to CSI ? 2 ; 4 ; 0 S
  std::string da1;        // to CSI c
  int delay_ms = 0;       // before it answers anything
  std::string typed;      // keys typed just before the first answers
};

// As the real ones answer (see the README's terminal section for how they were found).
extern const Personality kXtermVt340;        // sixel, 1024 registers, largest 1000 x 1000
extern const Personality kSixteenRegisters;  // sixel, keeps 16 registers whatever it is asked
extern const Personality kKitty;             // its protocol, cells of 10 x 20
extern const Personality kTmux;              // neither: DA1 only
extern const Personality kSilent;            // nothing at all

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int Program() const { return terminal_; }  // the program's side
  int Master() const { return master_; }

  // The window's size in cells and, when the terminal says so, pixels.
  void Resize(int columns, int rows, int width_px = 0, int height_px = 0);
  // The program's side in raw mode, as the display has it once it took the terminal.
  void MakeRaw();

  void Play(const Personality& personality);
  void Stop();
  // What reached the terminal since the last call: while played, everything written before
  // this call (the answering side has looked again and found nothing more); unplayed,
  // waiting until nothing came for 100 ms.
  std::string Received();
  // Waits until the terminal played has answered `request` (one it knows, such as DA1's
  // CSI c) and every answer it gave since Play waits on the program's side, at most
  // `timeout_ms`: for a test whose program has read none of them yet. Whether they came.
  bool WaitForUnreadAnswers(std::string_view request, int timeout_ms);
  // Types `bytes` at the terminal (the answering side's thread may answer meanwhile).
  void Type(std::string_view bytes);

 private:
  void Run();
  void Answer(const std::string& bytes);

  int master_ = -1;
  int terminal_ = -1;
  Personality personality_;
  std::atomic<bool> playing_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;               // by the answering side, not yet given out
  std::vector<std::string> answered_;  // the requests answered since Play, in order
  std::size_t answered_bytes_ = 0;     // what those answers came to
  // The answering side's looks for more: how many began, and the last that found nothing.
  std::atomic<uint64_t> looks_begun_{0};
  std::atomic<uint64_t> last_empty_look_{0};
};

#endif  // ZIDURIZ_TESTS_SUPPORT_PLAYED_TERMINAL_H
