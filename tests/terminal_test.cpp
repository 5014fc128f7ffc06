// The terminal display: the backend on a pseudo-terminal (raw mode taken and given back,
// pictures, keys, resizing, pacing, a crash, a stop), the terminal asked what it draws and
// drawn in sixel images or the kitty protocol as it answers, the output governor, and the
// built program in tmux as a person at a terminal or over SSH would run it, and on terminals
// of sizes no terminal has.
#include "host/backends/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/host_control.h"
#include "tests/support/handshake.h"
#include "tests/support/kitty_decoder.h"
#include "tests/support/played_terminal.h"
#include "tests/support/run_program.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// --- The backend on a pseudo-terminal ------------------------------------------------------

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Rows 0 to 115 in colour 1, red, the rest in colour 2, blue: on a 16 x 6 terminal the
// edge falls inside cell row 3, which is red over blue.
struct TwoColourScreen {
  TwoColourScreen() {
    for (int i = 0; i < kScreenPixels; ++i) pixels[i] = i / kScreenWidth < 116 ? 1 : 2;
    colours[1] = 0xFF0000;
    colours[2] = 0x0000FF;
  }
  Screen Shown() const { return Screen{pixels.data(), colours.data(), version}; }
  // Colour 2 from blue to `colour`, as a register written.
  void Recolour(uint32_t colour) {
    colours[2] = colour;
    ++version;
  }
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kScreenPixels);
  std::array<uint32_t, 256> colours{};
  uint64_t version = 1;
};

// Every pixel of its own colour index, at random: pictures that no compression shrinks much.
struct NoisyScreen {
  NoisyScreen() {
    uint32_t state = 12345;
    for (uint8_t& pixel : pixels) {
      state = state * 1103515245 + 12345;
      pixel = static_cast<uint8_t>(state >> 16);
    }
    for (int i = 0; i < 256; ++i) colours[i] = static_cast<uint32_t>(i) * 0x010101;
  }
  Screen Shown() const { return Screen{pixels.data(), colours.data(), 1}; }
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kScreenPixels);
  std::array<uint32_t, 256> colours{};
};

// What the first picture sends before the picture itself where the terminal is asked.
const std::string kAsked = std::string(kEnterScreen) + std::string(kProbeRequest);

class PseudoTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Resize(16, 6);
    ASSERT_EQ(::tcgetattr(terminal_, &before_), 0);
  }

  void Resize(int columns, int rows, int width_px = 0, int height_px = 0) {
    pty_.Resize(columns, rows, width_px, height_px);
  }

  // Half blocks unless asked otherwise: they need no answer from the terminal.
  TerminalSetup Setup(ColourMode colours = ColourMode::kTrueColour, uint32_t passes_per_second = 30,
                      TerminalGraphics graphics = TerminalGraphics::kBlocks) const {
    TerminalSetup setup;
    setup.input_fd = setup.output_fd = terminal_;
    setup.colours = colours;
    setup.passes_per_second = passes_per_second;
    setup.graphics = graphics;
    return setup;
  }
  std::unique_ptr<TerminalBackend> MakeBackend(ColourMode colours = ColourMode::kTrueColour,
                                               uint32_t passes_per_second = 30) {
    return std::make_unique<TerminalBackend>(Setup(colours, passes_per_second), clock_);
  }

  // What reached the terminal since the last call.
  std::string Received() { return pty_.Received(); }
  // Types `bytes` at the terminal and waits until the program side can read them.
  void Type(std::string_view bytes) { pty_.Type(bytes); }

  termios Now() const {
    termios now{};
    ::tcgetattr(terminal_, &now);
    return now;
  }
  // The first picture of `backend` in the terminal played as `personality`, which must have
  // it drawn as `expected`: what came after the request and the black screen.
  std::string FirstPicture(TerminalBackend& backend, const Personality& personality,
                           TerminalGraphics expected, ColourMode colours) {
    pty_.Play(personality);
    backend.SetMode(kGraphicsMode);
    backend.Pass(screen_.Shown(), keys_);
    EXPECT_EQ(backend.Drawing(), expected);
    const std::string received = Received();
    const std::string prefix = kAsked + std::string(ClearScreen(colours));
    EXPECT_THAT(received, StartsWith(prefix));
    return received.substr(std::min(prefix.size(), received.size()));
  }

  // Nothing is left for the shell to read.
  bool InputEmpty() const {
    pollfd ready{terminal_, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
  }

  PseudoTerminal pty_;
  int terminal_ = pty_.Program();
  termios before_{};
  FakeClock clock_;
  TwoColourScreen screen_;
  Keyboard keys_;
};

TEST_F(PseudoTerminalTest, GivenEachWayOut_WhenGraphicsModeEnds_ThenTheTerminalIsExactlyAsBefore) {
  const std::pair<const char*, std::function<void(std::unique_ptr<TerminalBackend>&)>> ways[] = {
      {"text mode", [](auto& backend) { backend->SetMode(kTextMode); }},
      {"error stop or break",
       [](auto& backend) { EXPECT_EQ(backend->Finish(RunEnd::kCutShort), 0); }},
      {"normal end", [](auto& backend) { EXPECT_EQ(backend->Finish(RunEnd::kNormal), 0); }},
      {"destruction", [](auto& backend) { backend.reset(); }},
  };
  for (const auto& [name, way_out] : ways) {
    SCOPED_TRACE(name);
    auto backend = MakeBackend();
    backend->SetMode(kGraphicsMode);
    // Nothing changes before the first picture: the picture is still being read.
    EXPECT_TRUE(SameSettings(Now(), before_));
    EXPECT_EQ(Received(), "");
    backend->Pass(screen_.Shown(), keys_);
    const termios raw = Now();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_THAT(Received(), StartsWith(std::string(kEnterScreen)));
    way_out(backend);
    EXPECT_TRUE(SameSettings(Now(), before_));
    EXPECT_EQ(Received(), kLeaveScreen);
    if (backend) backend->Finish(RunEnd::kNormal);  // given back once only
    EXPECT_EQ(Received(), "");
  }
}

TEST_F(PseudoTerminalTest, GivenAPicture_WhenShownTwice_ThenHalfBlocksInItsColoursAreSentOnce) {
  // Three rows of red cells, drawn as spaces on red, then the red-over-blue row as blue lower
  // halves on that red.
  struct Row {
    ColourMode mode;
    std::string red_space;
    std::string blue_lower_half;
  };
  const Row modes[] = {
      {ColourMode::kTrueColour, "\x1b[H\x1b[48;2;255;0;0m ", "\x1b[4H\x1b[38;2;0;0;255m\u2584"},
      {ColourMode::kXterm256, "\x1b[H\x1b[48;5;196m ", "\x1b[4H\x1b[38;5;21m\u2584"},
      {ColourMode::kXterm16, "\x1b[H\x1b[101m ", "\x1b[4H\x1b[34m\u2584"},
  };
  for (const auto& [mode, red_space, blue_lower_half] : modes) {
    auto backend = MakeBackend(mode);
    backend->SetMode(kGraphicsMode);
    backend->Pass(screen_.Shown(), keys_);
    const std::string first = Received();
    // The whole screen black first, then the picture.
    EXPECT_THAT(first, StartsWith(std::string(kEnterScreen) + std::string(ClearScreen(mode))));
    EXPECT_THAT(first, HasSubstr(red_space));
    EXPECT_THAT(first, HasSubstr(blue_lower_half));
    backend->Pass(screen_.Shown(), keys_);
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(backend->PicturesSent(), 1u);
    backend->SetMode(kTextMode);
    Received();
  }
}

TEST_F(PseudoTerminalTest, GivenKeysTyped_WhenPolledOrWaiting_ThenTheyReachTheKeyboard) {
  auto backend = MakeBackend();
  backend->SetMode(kGraphicsMode);
  backend->Pass(screen_.Shown(), keys_);  // the first picture takes the terminal
  Type("q\x1b[A");
  backend->Pass(screen_.Shown(), keys_);
  ASSERT_EQ(keys_.Count(), 2u);
  EXPECT_EQ(keys_.Take().code, 'q');
  EXPECT_EQ(keys_.Take().scan, 0x48);

  Type("\x1b");  // Escape alone: a key once a pass has brought nothing after it
  backend->Pass(screen_.Shown(), keys_);
  EXPECT_TRUE(keys_.Empty());
  backend->Pass(screen_.Shown(), keys_);
  ASSERT_EQ(keys_.Count(), 1u);
  EXPECT_EQ(keys_.Take().code, 0x1B);

  Type("z");
  backend->Wait(screen_.Shown(), 50, keys_);
  EXPECT_EQ(keys_.Take().code, 'z');
  EXPECT_FALSE(keys_.BreakRequested());

  Type("\x03");
  backend->Pass(screen_.Shown(), keys_);
  EXPECT_TRUE(keys_.BreakRequested());
  EXPECT_TRUE(keys_.Empty());
}

TEST_F(PseudoTerminalTest, GivenTheTerminalResized_WhenTheNextPictureComes_ThenItIsFittedAgain) {
  auto backend = MakeBackend();
  backend->SetMode(kGraphicsMode);
  backend->Pass(screen_.Shown(), keys_);
  EXPECT_THAT(Received(), Not(HasSubstr("\x1b[12H")));
  Resize(32, 12);
  std::raise(SIGWINCH);  // the kernel sends it only to the terminal's foreground processes
  backend->Pass(screen_.Shown(), keys_);
  const std::string redrawn = Received();
  EXPECT_THAT(redrawn, StartsWith(std::string(ClearScreen(ColourMode::kTrueColour))));
  EXPECT_THAT(redrawn, HasSubstr("\x1b[12H"));  // a row that only the larger picture has
}

TEST_F(PseudoTerminalTest, GivenASpeed_WhenPassingAndWaiting_ThenTimeGoesAsAsked) {
  struct Row {
    uint32_t passes_per_second;
    int64_t after_three_passes_ns;
  };
  for (const Row row : {Row{30, 100'000'000}, Row{10, 300'000'000}, Row{0, 0}}) {
    FakeClock fresh;
    TerminalBackend backend(Setup(ColourMode::kTrueColour, row.passes_per_second), fresh);
    backend.SetMode(kGraphicsMode);
    for (int pass = 0; pass < 3; ++pass) backend.Pass(screen_.Shown(), keys_);
    EXPECT_EQ(fresh.NowNs(), row.after_three_passes_ns) << row.passes_per_second;
    const int64_t before_wait_ns = fresh.NowNs();
    backend.Wait(screen_.Shown(), 50, keys_);
    EXPECT_EQ(fresh.NowNs() - before_wait_ns, 50'000'000);
    backend.SetMode(kTextMode);
    Received();
  }
}

TEST_F(PseudoTerminalTest, GivenNoTerminal_WhenMakingTheBackend_ThenItRefusesWithStatus69) {
  const int not_a_terminal = ::open("/dev/null", O_RDWR);
  try {
    TerminalSetup setup;
    setup.input_fd = setup.output_fd = not_a_terminal;
    TerminalBackend backend(setup, clock_);
    ADD_FAILURE() << "a backend was made on /dev/null";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.status(), kExitUnavailable);
  }
  ::close(not_a_terminal);
}

// A child takes the terminal and crashes; the host's crash handler gives the terminal back
// before the signal's own action ends the child.
TEST_F(PseudoTerminalTest, GivenACrashInGraphicsMode_WhenTheChildDies_ThenTheTerminalIsGivenBack) {
  const std::pair<int, void (*)()> crashes[] = {
      {SIGILL, [] { __builtin_trap(); }},  // a fault: the handler returns and it comes again
      {SIGABRT, [] { std::abort(); }},     // a signal sent: the handler sends it again
  };
  for (const auto& [expected_signal, crash] : crashes) {
    SCOPED_TRACE(strsignal(expected_signal));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HandleProcessSignals();  // the crash handlers as the program has them
      FakeClock clock;
      TerminalBackend backend(Setup(), clock);
      backend.SetMode(kGraphicsMode);
      backend.Pass(screen_.Shown(), keys_);
      crash();
      ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), expected_signal);
    EXPECT_TRUE(SameSettings(Now(), before_));
    const std::string received = Received();
    EXPECT_THAT(received, StartsWith(std::string(kEnterScreen)));
    EXPECT_THAT(received, EndsWith(std::string(kLeaveScreen)));
  }
}

// --- The terminal asked, and pixels drawn --------------------------------------------------

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(PseudoTerminalTest,
       GivenEachKindOfTerminal_WhenTheFirstPictureTakesIt_ThenItDrawsWhatItCan) {
  // kitty's answers, but for a cell no terminal has: drawn as it asks, the picture would take
  // terabytes.
  Personality bogus_cells = kKitty;
  bogus_cells.name = "kitty with a bogus cell size";
  bogus_cells.cell_size = "\x1b[6;99999;99999t";
  bogus_cells.text_size = "\x1b[4;99999;99999t";
  struct Row {
    const Personality* personality;
    int width_px, height_px;  // the window's pixels, as the terminal tells the kernel
    TerminalGraphics expected;
    const char* why;
  };
  const Row rows[] = {
      {&kXtermVt340, 644, 364, TerminalGraphics::kSixel,
       "sixel, cells of 8 x 15 from the window's pixels"},
      {&kSixteenRegisters, 644, 364, TerminalGraphics::kBlocks, "sixel of 16 colours only"},
      {&kKitty, 0, 0, TerminalGraphics::kKitty, "the kitty query answered, cells from CSI 16 t"},
      {&kTmux, 1280, 768, TerminalGraphics::kBlocks, "neither"},
      {&kXtermVt340, 0, 0, TerminalGraphics::kBlocks, "sixel, but pixels could not be 4:3"},
      {&kSilent, 0, 0, TerminalGraphics::kBlocks, "no answer"},
      {&bogus_cells, 0, 0, TerminalGraphics::kBlocks, "a cell of 99999 pixels is not believed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.personality->name) + ": " + row.why);
    Resize(80, 24, row.width_px, row.height_px);
    pty_.Play(*row.personality);
    TerminalBackend backend(Setup(ColourMode::kTrueColour, 30, TerminalGraphics::kAuto), clock_);
    backend.SetMode(kGraphicsMode);
    EXPECT_EQ(backend.Drawing(), TerminalGraphics::kAuto);
    const Clock::time_point start = Clock::now();
    backend.Pass(screen_.Shown(), keys_);
    const int64_t took_ms = MsSince(start);
    EXPECT_EQ(backend.Drawing(), row.expected);
    EXPECT_EQ(backend.Answers().complete, row.personality != &kSilent);
    if (row.personality == &kSilent) {
      EXPECT_GE(took_ms, kProbeTimeoutMs) << "it waited for answers";
    }
    // The request, then black and the picture: nothing else was printed, and no answer came
    // back as echo or as a key.
    EXPECT_THAT(Received(), StartsWith(kAsked + std::string(ClearScreen(ColourMode::kTrueColour))));
    backend.Pass(screen_.Shown(), keys_);
    EXPECT_TRUE(keys_.Empty());
    EXPECT_EQ(backend.Finish(RunEnd::kNormal), 0);
    EXPECT_TRUE(SameSettings(Now(), before_));
    Received();
    EXPECT_TRUE(InputEmpty()) << "an answer was left for the shell";
    pty_.Stop();
  }
}

TEST_F(PseudoTerminalTest, GivenKeysTypedWhileTheTerminalIsAsked_WhenTheRunGoesOn_ThenTheyCount) {
  Personality typing = kKitty;
  typing.typed = "q";
  pty_.Play(typing);
  TerminalBackend backend(Setup(ColourMode::kTrueColour, 30, TerminalGraphics::kAuto), clock_);
  backend.SetMode(kGraphicsMode);
  backend.Pass(screen_.Shown(), keys_);
  EXPECT_EQ(backend.Drawing(), TerminalGraphics::kKitty);
  ASSERT_EQ(keys_.Count(), 1u);
  EXPECT_EQ(keys_.Take().code, 'q');
}

TEST_F(PseudoTerminalTest,
       GivenAnswersThatComeLate_WhenTheRunGoesOn_ThenTheyAreNoKeysAndAreUndone) {
  Personality slow = kXtermVt340;
  slow.delay_ms = 2 * kProbeTimeoutMs;
  Resize(80, 24, 640, 360);
  pty_.Play(slow);
  TerminalBackend backend(Setup(ColourMode::kTrueColour, 30, TerminalGraphics::kAuto), clock_);
  backend.SetMode(kGraphicsMode);
  backend.Pass(screen_.Shown(), keys_);
  EXPECT_FALSE(backend.Answers().complete);
  EXPECT_EQ(backend.Drawing(), TerminalGraphics::kBlocks) << "nothing was known in time";
  ASSERT_TRUE(pty_.WaitForUnreadAnswers("\x1b[c", kHandshakeMs)) << "the terminal never answered";
  backend.Pass(screen_.Shown(), keys_);
  backend.Pass(screen_.Shown(), keys_);
  EXPECT_TRUE(keys_.Empty());
  EXPECT_TRUE(backend.Answers().complete);
  // The registers were granted after all: leaving puts them back, and waits for the answer
  // to that as long as answers take here.
  EXPECT_EQ(backend.Finish(RunEnd::kNormal), 0);
  EXPECT_THAT(Received(), EndsWith(std::string(kResetColourRegisters) + std::string(kLeaveScreen)));
  EXPECT_TRUE(InputEmpty()) << "the answer to the reset was left for the shell";
  EXPECT_TRUE(SameSettings(Now(), before_));
}

TEST_F(PseudoTerminalTest, GivenASixelTerminal_WhenPicturesCome_ThenEachIsOneImageInItsOwnColours) {
  Resize(80, 24, 640, 360);  // cells of 8 x 15
  TerminalBackend backend(Setup(ColourMode::kXterm256, 30, TerminalGraphics::kAuto), clock_);
  const std::string image =
      FirstPicture(backend, kXtermVt340, TerminalGraphics::kSixel, ColourMode::kXterm256);
  ASSERT_FALSE(HasFailure());
  // The last row stays free (an image there scrolls xterm): 4:3 within 640 x 345 is
  // 460 x 345, on whole cells from column 11 (58 cells wide), in square pixels.
  EXPECT_THAT(image, StartsWith("\x1b[1;12H\x1bPq\"1;1;460;345"));
  EXPECT_THAT(image, EndsWith("\x1b\\"));
  EXPECT_THAT(image, HasSubstr("#1;2;100;0;0"));  // register 1 is the frame's red
  EXPECT_THAT(image, HasSubstr("#2;2;0;0;100"));

  backend.Pass(screen_.Shown(), keys_);
  EXPECT_EQ(Received(), "") << "the same picture is not sent again";
  screen_.Recolour(0x00FF00);
  backend.Pass(screen_.Shown(), keys_);
  const std::string next = Received();
  EXPECT_THAT(next, StartsWith("\x1b[1;12H\x1bPq\"1;1;460;345"));
  EXPECT_THAT(next, HasSubstr("#2;2;0;100;0"));

  // Leaving ends any image cut short and gives the terminal its own registers back.
  EXPECT_EQ(backend.Finish(RunEnd::kNormal), 0);
  EXPECT_EQ(Received(), std::string(kSixelAbandon) + std::string(kResetColourRegisters) +
                            std::string(kLeaveScreen));
  EXPECT_TRUE(InputEmpty()) << "the answer to the reset was left for the shell";
  EXPECT_TRUE(SameSettings(Now(), before_));
}

TEST_F(PseudoTerminalTest, GivenAKittyTerminal_WhenPicturesCome_ThenEachReplacesTheImageInPlace) {
  Resize(80, 24);  // no pixels: CSI 16 t says cells of 10 x 20, so 800 x 480 of text
  TerminalBackend backend(Setup(ColourMode::kTrueColour, 30, TerminalGraphics::kAuto), clock_);
  const std::string first =
      FirstPicture(backend, kKitty, TerminalGraphics::kKitty, ColourMode::kTrueColour);
  ASSERT_FALSE(HasFailure());

  // 640 x 480 from column 8, the whole height (the cursor stays, nothing scrolls); each
  // pixel the screen pixel under its centre: rows 0 to 115 red, the rest blue.
  auto expect_picture = [](const KittyImage& image, uint32_t lower) {
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.column, 8);
    EXPECT_EQ(image.row, 0);
    EXPECT_EQ(image.keys.at("a"), "T");
    EXPECT_EQ(image.keys.at("i"), "1");
    EXPECT_EQ(image.keys.at("p"), "1");
    EXPECT_EQ(image.keys.at("f"), KittyPngAvailable() ? "100" : "24");
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 480);
    std::size_t wrong = 0;
    for (int y = 0; y < 480; ++y) {
      const uint32_t colour = (2 * y + 1) * kScreenHeight / (2 * 480) < 116 ? 0xFF0000 : lower;
      for (int x = 0; x < 640; ++x) wrong += image.pixels[y * 640 + x] != colour ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
  };
  expect_picture(DecodeKitty(first), 0x0000FF);

  backend.Pass(screen_.Shown(), keys_);
  EXPECT_EQ(Received(), "") << "the same picture is not sent again";
  screen_.Recolour(0x00FF00);
  backend.Pass(screen_.Shown(), keys_);
  expect_picture(DecodeKitty(Received()), 0x00FF00);

  // A larger window: black again, and the picture fitted to it (1000 x 600 of text gives
  // 800 x 600 from column 10).
  Resize(100, 30);
  std::raise(SIGWINCH);
  backend.Pass(screen_.Shown(), keys_);
  const std::string refitted = Received();
  const std::string clear(ClearScreen(ColourMode::kTrueColour));
  ASSERT_THAT(refitted, StartsWith(clear));
  const KittyImage larger = DecodeKitty(refitted.substr(clear.size()));
  ASSERT_EQ(larger.error, "");
  EXPECT_EQ(larger.column, 10);
  EXPECT_EQ(larger.row, 0);
  EXPECT_EQ(larger.width, 800);
  EXPECT_EQ(larger.height, 600);

  EXPECT_EQ(backend.Finish(RunEnd::kNormal), 0);
  EXPECT_EQ(Received(), std::string(kKittyLeave) + std::string(kLeaveScreen));
  EXPECT_TRUE(SameSettings(Now(), before_));
}

// A write the link does not take whole (here an output that does not wait, as a signal cuts
// a waiting one short) leaves the terminal inside an image: the next picture ends it first.
TEST_F(PseudoTerminalTest, GivenAPictureCutShort_WhenTheNextComes_ThenItEndsTheCutOneAndDrawsAll) {
  const NoisyScreen noise;
  for (const TerminalGraphics mode : {TerminalGraphics::kKitty, TerminalGraphics::kSixel}) {
    const bool sixel = mode == TerminalGraphics::kSixel;
    SCOPED_TRACE(sixel ? "sixel" : "kitty");
    Resize(200, 60, 1600, 1200);
    const int output = ::open(::ptsname(pty_.Master()), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(output, 0);
    TerminalSetup setup = Setup(ColourMode::kTrueColour, 30, mode);
    setup.output_fd = output;
    TerminalBackend backend(setup, clock_);
    backend.SetMode(kGraphicsMode);
    backend.Pass(noise.Shown(), keys_);  // nobody reads: the picture does not fit
    ASSERT_GT(Received().size(), kAsked.size());
    backend.Pass(noise.Shown(), keys_);
    const std::string abandon(sixel ? kSixelAbandon : kKittyAbandon);
    EXPECT_THAT(Received(),
                StartsWith(abandon + std::string(ClearScreen(ColourMode::kTrueColour))));
    backend.Finish(RunEnd::kNormal);
    Received();
    ::close(output);
  }
}

// A child takes the terminal and is stopped (kill -TSTP, as a shell's Ctrl+Z) and continued
// (as `fg`). In a process group of its own, whose parent stands outside it, a stop really
// stops it. Half blocks, and the pixel modes: the kitty image and the sixel registers are
// given back at the stop too, and all of it drawn again after.
TEST_F(PseudoTerminalTest,
       GivenTheTerminalHeld_WhenStoppedAndContinued_ThenAllIsGivenBackAndRedrawn) {
  struct Row {
    const char* name;
    TerminalGraphics graphics;
    const Personality* personality;  // nullptr: nobody answers (none is asked)
    std::string leave;               // what the stop sends
    std::string enter;               // what going on sends first
    std::string image;               // how a picture begins
  };
  const std::vector<Row> rows = {
      {"half blocks", TerminalGraphics::kBlocks, nullptr, std::string(kLeaveScreen),
       std::string(kEnterScreen), "\x1b[48;2;255;0;0m"},
      {"kitty", TerminalGraphics::kAuto, &kKitty,
       std::string(kKittyLeave) + std::string(kLeaveScreen), std::string(kEnterScreen),
       "\x1b_Ga=T,"},
      {"sixel", TerminalGraphics::kAuto, &kXtermVt340,
       std::string(kSixelAbandon) + std::string(kResetColourRegisters) + std::string(kLeaveScreen),
       std::string(kEnterScreen) + std::string(kAskColourRegisters), "\x1bPq"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Resize(80, 24, 640, 360);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setpgid(0, 0);
      HandleProcessSignals();
      FakeClock clock;
      TerminalBackend backend(Setup(ColourMode::kTrueColour, 30, row.graphics), clock);
      backend.SetMode(kGraphicsMode);
      backend.Pass(screen_.Shown(), keys_);
      if (::write(ready[1], "r", 1) != 1) ::_exit(2);
      for (;;) {
        backend.Pass(screen_.Shown(), keys_);
        ::usleep(20'000);
      }
    }
    if (row.personality != nullptr) pty_.Play(*row.personality);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_THAT(Received(), HasSubstr(row.image));

    ASSERT_EQ(::kill(child, SIGTSTP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(SameSettings(Now(), before_)) << "the shell gets its terminal back";
    EXPECT_THAT(Received(), EndsWith(row.leave));
    EXPECT_TRUE(InputEmpty()) << "an answer was left for the shell";

    ASSERT_EQ(::kill(child, SIGCONT), 0);
    ASSERT_EQ(::waitpid(child, &status, WCONTINUED), child);
    // Going on, the child takes the terminal again and draws the whole picture anew.
    const std::string redrawn = std::string(ClearScreen(ColourMode::kTrueColour)) + "\x1b[1;";
    std::string again;
    WaitUntil([&] {
      again += Received();
      const std::size_t cleared = again.find(redrawn);
      return cleared != std::string::npos && again.find(row.image, cleared) != std::string::npos;
    });
    EXPECT_EQ(Now().c_lflag & (ICANON | ECHO), 0u) << "raw again";
    EXPECT_THAT(again, StartsWith(row.enter));
    EXPECT_THAT(again, HasSubstr(redrawn)) << "the whole picture drawn anew";
    EXPECT_THAT(again, HasSubstr(row.image));

    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    pty_.Stop();
    ::tcsetattr(terminal_, TCSANOW, &before_);
  }
}

// --- How pictures are kept within what the link takes ------------------------------------------

TEST(OutputGovernor, GivenALinkThatKeepsUp_WhenWriting_ThenNoPictureIsHeldBack) {
  OutputGovernor governor;
  EXPECT_TRUE(governor.ReadyAt(0));
  for (int64_t t = 0; t < 1'000'000'000; t += 33'000'000) {
    EXPECT_TRUE(governor.ReadyAt(t));
    governor.Wrote(60'000, t, t + 100'000);
  }
  EXPECT_EQ(governor.BytesPerSecond(), 0);
}

TEST(OutputGovernor, GivenAWriteHeldUp_WhenTheNextPictureComes_ThenItWaitsTillTheLinkHasSentIt) {
  OutputGovernor governor;
  governor.Wrote(100'000, 0, 1'000'000'000);  // 100 kB in a second
  EXPECT_DOUBLE_EQ(governor.BytesPerSecond(), 100'000);
  EXPECT_FALSE(governor.ReadyAt(2'200'000'000));
  EXPECT_TRUE(governor.ReadyAt(2'250'000'000));  // the time to send it, and a quarter more

  // Writes that return at once afterwards: the link has room again, and pauses shrink.
  governor.Wrote(100'000, 2'250'000'000, 2'250'100'000);
  EXPECT_GT(governor.BytesPerSecond(), 100'000);
  EXPECT_TRUE(governor.ReadyAt(2'250'100'000 + 1'140'000'000));

  // Another hold-up at a slower rate brings the estimate down.
  const double before = governor.BytesPerSecond();
  governor.Wrote(10'000, 4'000'000'000, 5'000'000'000);
  EXPECT_LT(governor.BytesPerSecond(), before);
}

TEST(OutputGovernor, GivenAPictureThatTookLongToMake_WhenTheNextComes_ThenItWaitsAsLongAgain) {
  // A picture slow to make (a large one on a slow machine): 45 ms, written at once. Making
  // pictures takes at most half of the time, so the machine keeps its pace: the next pass's
  // picture is left out.
  OutputGovernor governor;
  governor.Wrote(400'000, 45'000'000, 45'100'000, 45'000'000);
  EXPECT_EQ(governor.BytesPerSecond(), 0) << "the link kept up";
  EXPECT_FALSE(governor.ReadyAt(78'000'000));
  EXPECT_TRUE(governor.ReadyAt(90'100'000));
  // Quick to make: no pause at all.
  governor.Wrote(4'000, 100'000'000, 100'100'000, 200'000);
  EXPECT_TRUE(governor.ReadyAt(100'300'000));
}

// --- The program in tmux --------------------------------------------------------------------

const std::string kProgram = ZIDURIZ_PROGRAM;

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string ReadText(const std::string& path) {
  const std::vector<unsigned char> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// The column of the right-most block character in plain captured text, -1 if none.
int RightmostBlockColumn(const std::string& text) {
  int rightmost = -1;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    int column = 0;
    for (std::size_t i = 0; i < line.size(); ++column) {
      const std::string_view rest = std::string_view(line).substr(i);
      if (rest.starts_with("\u2580") || rest.starts_with("\u2584") || rest.starts_with("\u2588"))
        rightmost = std::max(rightmost, column);
      const auto lead = static_cast<unsigned char>(line[i]);
      i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
  }
  return rightmost;
}

// Each test has a tmux server of its own, on a socket in its own folder. The program runs
// in a bash script in the one pane, which notes `stty -a` before and after, the program's
// process number and its exit status, and then keeps the pane open for a last look.
class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = FindOnPath("tmux");
    ASSERT_FALSE(tmux_.empty()) << "tmux is needed for the terminal tests (scripts/packages.txt)";
    folder_ = MakeTempFolder();
  }
  void TearDown() override {
    if (!tmux_.empty()) Tmux({"kill-server"});
    std::filesystem::remove_all(folder_);
  }

  ProgramRun Tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-S", folder_ + "/tmux", "-f", "/dev/null"});
    return RunProgram(tmux_, arguments);
  }

  // Runs the program with `arguments` in a pane of 80 x 24 with TERM=xterm-256color, no
  // display server and the `environment` given (NAME=VALUE).
  void Start(const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {"COLORTERM=truecolor"}) {
    std::string command = "sh -c 'echo $$ > pid; exec \"$@\"' sh " + ShellQuote(kProgram);
    for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
    std::ofstream(folder_ + "/run.sh") << "stty -a > before\n"
                                       << command << "\n"
                                       << "echo $? > status.part\n"
                                       << "stty -a > after\n"
                                       << "mv status.part status\n"
                                       << "exec sleep 120\n";  // ends a server left behind
    std::string pane =
        "cd " + ShellQuote(folder_) +
        " && exec env -u DISPLAY -u WAYLAND_DISPLAY -u COLORTERM TERM=xterm-256color";
    for (const std::string& entry : environment) pane += " " + ShellQuote(entry);
    // bash, which goes on with the script when the program it waits for handles a Ctrl+C
    // itself (a plain sh would end with the signal too).
    pane += " bash run.sh";
    const ProgramRun started =
        Tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "demo", pane});
    ASSERT_EQ(started.status, 0) << started.err;
  }

  std::string Capture(bool with_escapes) {
    std::vector<std::string> arguments = {"capture-pane", "-p", "-t", "demo"};
    if (with_escapes) arguments.push_back("-e");
    return Tmux(arguments).out;
  }
  std::string Pane(const std::string& format) {
    std::string value = Tmux({"display-message", "-p", "-t", "demo", format}).out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  std::string Status() { return ReadText(folder_ + "/status"); }

  // Waits up to a minute (a sanitizer build is slow) for `ready`, looking every 100 ms.
  static bool WaitFor(const std::function<bool()>& ready) {
    for (int tries = 0; tries < 600; ++tries) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready();
  }
  // The fade-in is over and the texture turns: half blocks in colour.
  bool PictureShown(const std::string& colour_sequence = "\x1b[38;2;") {
    const std::string screen = Capture(true);
    return screen.find(colour_sequence) != std::string::npos &&
           (screen.find("\u2580") != std::string::npos ||
            screen.find("\u2584") != std::string::npos);
  }
  bool Ended() { return std::filesystem::exists(folder_ + "/status"); }

  // The terminal as before: the same settings, the ordinary screen, the cursor shown.
  void ExpectTerminalRestored() {
    EXPECT_EQ(Pane("#{alternate_on} #{cursor_flag}"), "0 1");
    const std::string before = ReadText(folder_ + "/before");
    EXPECT_THAT(before, HasSubstr("icanon"));
    EXPECT_EQ(ReadText(folder_ + "/after"), before);
  }

  std::string tmux_;
  std::string folder_;
};

struct ColourRow {
  const char* colorterm;        // "" for none
  const char* colours;          // --terminal-colours, "" for none
  const char* colour_sequence;  // how a colour of the picture begins
  const char* other_sequence;   // a colour sequence of another mode, never sent
};

void PrintTo(const ColourRow& row, std::ostream* out) {
  *out << "COLORTERM=" << row.colorterm << " --terminal-colours=" << row.colours;
}

class TmuxColourTest : public TmuxTest, public ::testing::WithParamInterface<ColourRow> {};

TEST_P(TmuxColourTest, GivenATerminal_WhenTheProgramRuns_ThenItDrawsThereAndAKeyEndsItCleanly) {
  const ColourRow row = GetParam();
  std::vector<std::string> environment;
  if (*row.colorterm != '\0') environment.push_back(std::string("COLORTERM=") + row.colorterm);
  std::vector<std::string> arguments;  // no --display: standard output is a terminal
  if (*row.colours != '\0') arguments = {"--terminal-colours", row.colours};
  Start(arguments, environment);
  ASSERT_TRUE(WaitFor([&] { return PictureShown(row.colour_sequence); })) << Capture(true);
  EXPECT_THAT(Capture(true), Not(HasSubstr(row.other_sequence)));
  EXPECT_EQ(Pane("#{alternate_on} #{cursor_flag}"), "1 0");

  Tmux({"send-keys", "-t", "demo", "x"});
  ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Capture(false);
  EXPECT_EQ(Status(), "0\n");
  const std::string screen = Capture(false);
  EXPECT_THAT(
      screen,
      HasSubstr("I hope you enjoyed this program.  You can reach me at:\n" ZIDURIZ_CONTACT_EMAIL
                "\n" ZIDURIZ_CONTACT_WEB "\n"));
  // Nothing of asking the terminal shows: no request, and no answer echoed.
  EXPECT_THAT(screen, Not(HasSubstr("^[")));
  EXPECT_THAT(screen, Not(HasSubstr("[?")));
  EXPECT_THAT(screen, Not(HasSubstr("AAAA")));
  ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Colours, TmuxColourTest,
    ::testing::Values(ColourRow{"truecolor", "", "\x1b[38;2;", "\x1b[38;5;"},
                      ColourRow{"", "", "\x1b[38;5;", "\x1b[38;2;"},
                      ColourRow{"truecolor", "256", "\x1b[38;5;", "\x1b[38;2;"},
                      ColourRow{"", "truecolor", "\x1b[38;2;", "\x1b[38;5;"},
                      // 16 colours: bright ones as 90 to 97, and none of the 256.
                      ColourRow{"truecolor", "16", "\x1b[9", ";5;"}));

// Whatever the display asks of the terminal or draws, the pane is left as it was: its title
// (which an application command, the kitty protocol's envelope, would set) and its screen.
TEST_F(TmuxTest, GivenEachGraphicsMode_WhenARunEnds_ThenThePanesTitleAndScreenAreAsBefore) {
  for (const char* mode : {"auto", "sixel", "kitty", "blocks"}) {
    SCOPED_TRACE(mode);
    Start({"--display", "terminal", "--terminal-graphics", mode});
    const std::string title = Pane("#{host}");
    ASSERT_TRUE(WaitFor([&] { return Pane("#{alternate_on}") == "1"; })) << Capture(false);
    Tmux({"send-keys", "-t", "demo", "x"});
    ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Capture(false);
    EXPECT_EQ(Status(), "0\n");
    EXPECT_EQ(Pane("#{pane_title}"), title);
    const std::string screen = Capture(false);
    EXPECT_THAT(screen, StartsWith("\nI hope you enjoyed this program."));
    EXPECT_THAT(screen, Not(HasSubstr("^[")));
    EXPECT_THAT(screen, Not(HasSubstr("Gi=")));
    ExpectTerminalRestored();
    Tmux({"kill-server"});
    // The next mode's server is started only once this one is gone from its socket.
    ASSERT_TRUE(WaitFor([&] { return Tmux({"list-sessions"}).status != 0; }));
    std::filesystem::remove(folder_ + "/tmux");
    std::filesystem::remove(folder_ + "/status");
  }
}

// GNU screen takes an application command (the envelope of the kitty protocol) as the
// window's hard status, which a caption or the status line then shows: after a run in each
// graphics mode, the window's hard status and title are as before.
TEST(ScreenTest, GivenEachGraphicsMode_WhenARunEnds_ThenTheWindowsStatusAndTitleAreAsBefore) {
  const std::string screen = FindOnPath("screen");
  ASSERT_FALSE(screen.empty()) << "screen is needed for the terminal tests (scripts/packages.txt)";
  const std::string folder = MakeTempFolder();
  const std::string sockets = folder + "/sockets";
  ASSERT_TRUE(std::filesystem::create_directory(sockets));
  std::filesystem::permissions(sockets, std::filesystem::perms::owner_all);  // as screen wants
  const std::vector<std::string> environment = {"SCREENDIR=" + sockets};
  const auto ask_run = [&](const std::vector<std::string>& command) {
    std::vector<std::string> arguments = {"-S", "demo"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return RunProgram(screen, arguments, folder, environment);
  };
  const auto ask = [&](const std::vector<std::string>& command) { return ask_run(command).out; };
  for (const char* mode : {"auto", "sixel", "kitty", "blocks"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::mkfifo((folder + "/go").c_str(), 0600), 0);
    std::ofstream(folder + "/run.sh")
        << "read -r _ < go\n"  // the window's state is read first
        << "sh -c 'echo $$ > pid.part && mv pid.part pid; exec \"$@\"' sh " << ShellQuote(kProgram)
        << " --display terminal --terminal-graphics " << mode << " 2> err\n"
        << "echo $? > status.part && mv status.part status\n"
        << "exec cat > /dev/null\n";  // the window stays for the last look, until quit
    RunningProgram server = StartProgram("/usr/bin/env",
                                         {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "TMUX",
                                          "-u", "COLORTERM", "TERM=xterm-256color", screen, "-D",
                                          "-m", "-S", "demo", "-c", "/dev/null", "bash", "run.sh"},
                                         folder, environment);
    std::string status_before, title_before;
    ASSERT_TRUE(WaitUntil([&] {
      const ProgramRun answer = ask_run({"-Q", "title"});
      title_before = answer.out;
      return answer.status == 0;  // the session answers
    }));
    status_before = ask({"-Q", "windows", "%h"});
    std::ofstream(folder + "/go") << "go\n";  // opened once the script waits to read it
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder + "/pid"); }));
    // Keys are taken once the terminal is in raw mode.
    std::string pid = ReadText(folder + "/pid");
    pid.pop_back();  // the line's end
    const std::string terminal = "/proc/" + pid + "/fd/0";
    ASSERT_TRUE(WaitUntil([&] {
      return RunProgram("/bin/stty", {"-a", "-F", terminal}).out.find("-icanon") !=
             std::string::npos;
    }));
    ask({"-X", "stuff", "x"});
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder + "/status"); }));
    EXPECT_EQ(ReadText(folder + "/status"), "0\n") << ReadText(folder + "/err");
    EXPECT_EQ(ReadText(folder + "/err"), "");
    EXPECT_EQ(ask({"-Q", "windows", "%h"}), status_before);
    EXPECT_EQ(ask({"-Q", "title"}), title_before);
    ask({"-X", "quit"});
    server.Wait();
    for (const char* name : {"go", "pid", "status", "err"})
      std::filesystem::remove(folder + "/" + name);
  }
  std::filesystem::remove_all(folder);
}

// In a shell with job control, Ctrl+Z stops the run as it stops any program there: the
// terminal is the shell's again, and `fg` brings the picture back, whole.
TEST_F(TmuxTest, GivenAShellWithJobControl_WhenCtrlZAndThenFgAreTyped_ThenTheRunStopsAndGoesOn) {
  const std::string pane = "cd " + ShellQuote(folder_) +
                           " && exec env -u DISPLAY -u WAYLAND_DISPLAY TERM=xterm-256color "
                           "COLORTERM=truecolor PS1='$ ' bash --norc --noprofile -i";
  ASSERT_EQ(Tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "demo", pane}).status, 0);
  const auto type = [&](const std::string& line) {
    Tmux({"send-keys", "-t", "demo", "-l", line});
    Tmux({"send-keys", "-t", "demo", "Enter"});
  };
  // (The prompt's space is trimmed from what the pane shows.)
  ASSERT_TRUE(WaitFor([&] { return Capture(false).find('$') != std::string::npos; }));
  // Each file is put in place whole, so that it is never read half written.
  type("stty -a > before.part && mv before.part before");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(folder_ + "/before"); }));
  // The program alone on its line: a stopped job's line goes on with what follows it.
  type(ShellQuote(kProgram) + " --display terminal");
  ASSERT_TRUE(WaitFor([&] { return PictureShown(); })) << Capture(true);

  Tmux({"send-keys", "-t", "demo", "C-z"});
  ASSERT_TRUE(WaitFor([&] { return Capture(false).find("Stopped") != std::string::npos; }))
      << Capture(false);
  EXPECT_EQ(Pane("#{alternate_on} #{cursor_flag}"), "0 1") << "the shell's screen again";
  type("stty -a > stopped.part && mv stopped.part stopped");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(folder_ + "/stopped"); }));
  EXPECT_EQ(ReadText(folder_ + "/stopped"), ReadText(folder_ + "/before"))
      << "the shell's terminal settings while stopped";
  EXPECT_FALSE(Ended());

  type("fg");
  ASSERT_TRUE(WaitFor([&] { return Pane("#{alternate_on}") == "1" && PictureShown(); }))
      << Capture(true);
  Tmux({"send-keys", "-t", "demo", "x"});
  ASSERT_TRUE(WaitFor([&] {
    return Capture(false).find("I hope you enjoyed this program.") != std::string::npos &&
           Pane("#{alternate_on}") == "0";
  })) << Capture(false);
  // fg's status is the job's.
  type("s=$?; stty -a > after; echo $s > status.part; mv status.part status");
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  EXPECT_EQ(Status(), "0\n");
  ExpectTerminalRestored();
}

// Where nobody could let a stopped run go on (no job control: here a script's pane, whose
// process group no shell looks after), Ctrl+Z stops nothing and is no key either: the run
// goes on, and only a key ends it.
TEST_F(TmuxTest, GivenNoJobControl_WhenCtrlZIsTyped_ThenItIsNoKeyAndTheRunGoesOn) {
  Start({"--display", "terminal"});
  ASSERT_TRUE(WaitFor([&] { return PictureShown(); })) << Capture(true);
  Tmux({"send-keys", "-t", "demo", "C-z"});
  // A key would have begun the fade-out, which ends the run by itself in about three
  // seconds: after six, it must still be going on. (Nothing the run shows tells a key that
  // was ignored from one still on its way, so this is waited for.)
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_FALSE(Ended()) << Capture(false);
  EXPECT_EQ(Pane("#{alternate_on}"), "1");
  Tmux({"send-keys", "-t", "demo", "x"});
  ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Capture(false);
  EXPECT_EQ(Status(), "0\n");
  ExpectTerminalRestored();
}

TEST_F(TmuxTest, GivenThePictureShown_WhenCtrlCIsPressed_ThenTheRunEndsWith255AndCaretC) {
  Start({"--display", "terminal"});
  ASSERT_TRUE(WaitFor([&] { return PictureShown(); })) << Capture(true);
  Tmux({"send-keys", "-t", "demo", "C-c"});
  ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Capture(false);
  EXPECT_EQ(Status(), "255\n");
  EXPECT_THAT(Capture(false), HasSubstr("^C"));
  ExpectTerminalRestored();
}

// The picture comes from a named pipe that nobody writes to: the program waits for it before
// it shows anything, and Ctrl+C must still end it.
TEST_F(TmuxTest, GivenAPictureThatDoesNotCome_WhenCtrlCIsPressed_ThenTheRunEndsWith255) {
  ASSERT_EQ(::mkfifo((folder_ + "/pipe.dat").c_str(), 0600), 0);
  std::ofstream(folder_ + "/pipe.pal") << std::string(768, '\0');
  Start({"--display", "terminal", "pipe"});
  ASSERT_TRUE(WaitFor([&] { return ReadText(folder_ + "/pid").ends_with("\n"); }));
  const pid_t program = std::stoi(ReadText(folder_ + "/pid"));
  ASSERT_TRUE(WaitFor([&] { return BlockedOpening(program, folder_ + "/pipe.dat"); }))
      << "the program never waited for its picture; its system call: " << BlockedCall(program);
  ASSERT_FALSE(Ended()) << Capture(false);
  Tmux({"send-keys", "-t", "demo", "C-c"});
  ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Capture(false);
  EXPECT_EQ(Status(), "255\n");
  EXPECT_THAT(Capture(false), HasSubstr("^C"));
  ExpectTerminalRestored();
}

// The terminal's quit key (Ctrl+\\) sends SIGQUIT from the kernel: the program ends by it at
// once, as by default, and leaves no part of its recording behind. (Its picture comes from a
// pipe nobody writes to, so the run waits with its recording begun.)
TEST_F(TmuxTest, GivenARecordingRun_WhenTheQuitKeyIsPressed_ThenItEndsAndLeavesNoTemporary) {
  if (RunProgram(kProgram, {"--version"}).out.find("GIF recordings") == std::string::npos)
    GTEST_SKIP() << "this build cannot record";
  ASSERT_EQ(::mkfifo((folder_ + "/pipe.dat").c_str(), 0600), 0);
  std::ofstream(folder_ + "/pipe.pal") << std::string(768, '\0');
  Start({"--display", "none", "--frames", "100000", "--record", "q.gif", "pipe"});
  ASSERT_TRUE(WaitFor([&] { return ReadText(folder_ + "/pid").ends_with("\n"); }));
  const pid_t program = std::stoi(ReadText(folder_ + "/pid"));
  // The recording claimed, and the picture's pipe waited for.
  ASSERT_TRUE(WaitFor([&] {
    return WritingAnOutputIn(program, folder_, 0) && BlockedOpening(program, folder_ + "/pipe.dat");
  })) << Capture(false);
  ASSERT_FALSE(Ended()) << Capture(false);
  Tmux({"send-keys", "-t", "demo", "C-\\"});
  ASSERT_TRUE(WaitFor([&] { return Ended(); })) << "the quit key did not end it";
  EXPECT_EQ(Status(), std::to_string(128 + SIGQUIT) + "\n");
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".ziduriz-") || name == "q.gif") << name;
  }
}

TEST_F(TmuxTest,
       GivenAMissingPicture_WhenTheErrorStopComes_ThenItsMessageStandsOnTheRestoredScreen) {
  Start({"--display", "terminal", "missing"});
  ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Capture(false);
  EXPECT_EQ(Status(), "2\n");
  EXPECT_THAT(Capture(false), HasSubstr("Runtime error 002 at "));
  ExpectTerminalRestored();
}

TEST_F(TmuxTest, GivenThePictureShown_WhenTheWindowGrows_ThenThePictureIsFittedToTheNewSize) {
  Start({"--display", "terminal"});
  ASSERT_TRUE(WaitFor([&] { return PictureShown(); })) << Capture(true);
  EXPECT_LT(RightmostBlockColumn(Capture(false)), 72);  // 80 x 24: columns 8 to 71
  Tmux({"resize-window", "-t", "demo", "-x", "120", "-y", "30"});
  // 120 x 30: columns 20 to 99.
  ASSERT_TRUE(WaitFor([&] { return RightmostBlockColumn(Capture(false)) >= 80; }))
      << Capture(false);
  EXPECT_LT(RightmostBlockColumn(Capture(false)), 100);
  Tmux({"send-keys", "-t", "demo", "q"});
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  EXPECT_EQ(Status(), "0\n");
}

struct SignalRow {
  int signal_number;
  const char* asan_options;  // a sanitizer's own report would take the place of the signal
};

void PrintTo(const SignalRow& row, std::ostream* out) {
  *out << sigabbrev_np(row.signal_number);
}

class TmuxSignalTest : public TmuxTest, public ::testing::WithParamInterface<SignalRow> {};

TEST_P(TmuxSignalTest, GivenThePictureShown_WhenASignalEndsTheRun_ThenTheTerminalIsAsBefore) {
  const SignalRow row = GetParam();
  Start({"--display", "terminal"},
        {"COLORTERM=truecolor", std::string("ASAN_OPTIONS=") + row.asan_options});
  ASSERT_TRUE(WaitFor([&] { return PictureShown(); })) << Capture(true);
  const pid_t program = std::stoi(ReadText(folder_ + "/pid"));
  ASSERT_EQ(::kill(program, row.signal_number), 0);
  ASSERT_TRUE(WaitFor([&] { return Ended(); })) << Capture(false);
  EXPECT_EQ(Status(), std::to_string(128 + row.signal_number) + "\n");
  ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Signals, TmuxSignalTest,
                         ::testing::Values(SignalRow{SIGTERM, ""}, SignalRow{SIGHUP, ""},
                                           SignalRow{SIGSEGV, "handle_segv=0"},
                                           SignalRow{SIGABRT, ""}));

TEST(TerminalDisplay, GivenStandardOutputIsNoTerminal_WhenAskedFor_ThenItSaysSoWithStatus69) {
  const ProgramRun run = RunProgram(kProgram, {"--display", "terminal"});
  EXPECT_EQ(run.status, 69);
  EXPECT_THAT(run.err, HasSubstr("standard output to be a terminal"));
  EXPECT_EQ(run.out, "");
}

// --- The program on a terminal of a size no terminal has -------------------------------------

// The address space the program runs in: it needs about 400 MB here (most of it the
// libraries). Drawn in full, 65535 x 65535 half blocks would need 13 GB for their cells alone,
// and a kitty picture on 5000 x 5000 cells of 8 x 16 pixels 1.2 GB for its pixels.
constexpr int kAddressSpaceKb = 1 << 20;

// Reads everything the program writes to the terminal as it comes and keeps only whether the
// first picture began (the screen cleared to black), so that a run that writes hundreds of
// megabytes neither waits for its reader nor fills the test's memory.
class TerminalDrain {
 public:
  explicit TerminalDrain(int master) : thread_([this, master] { Run(master); }) {}
  ~TerminalDrain() {
    stop_ = true;
    thread_.join();
  }
  TerminalDrain(const TerminalDrain&) = delete;
  TerminalDrain& operator=(const TerminalDrain&) = delete;
  bool PictureBegun() const { return begun_; }

 private:
  void Run(int master) {
    const std::string clear(ClearScreen(ColourMode::kTrueColour));
    std::string tail;  // what came last, as long as the clear
    while (!stop_) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 10) <= 0) continue;
      char buffer[1 << 16];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0 || begun_) continue;
      tail.append(buffer, static_cast<std::size_t>(got));
      if (tail.find(clear) != std::string::npos) begun_ = true;
      if (tail.size() > clear.size()) tail.erase(0, tail.size() - clear.size());
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> begun_{false};
  std::thread thread_;
};

struct HugeTerminalRow {
  const char* name;
  const char* graphics;  // --terminal-graphics
  int columns, rows, width_px, height_px;
  const char* line;  // what the run says at its end ("": nothing)
};

void PrintTo(const HugeTerminalRow& row, std::ostream* out) {
  *out << row.name;
}

class HugeTerminalTest : public ::testing::TestWithParam<HugeTerminalRow> {};

TEST_P(HugeTerminalTest,
       GivenASizeNoTerminalHas_WhenAKeyOrSigtermEndsTheRun_ThenItEndsWithinBounds) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under a memory limit";
  const HugeTerminalRow row = GetParam();
  for (const bool by_key : {true, false}) {
    SCOPED_TRACE(by_key ? "a key" : "SIGTERM");
    PseudoTerminal pty;
    pty.Resize(row.columns, row.rows, row.width_px, row.height_px);
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.Program(), &before), 0);
    const TerminalDrain drain(pty.Master());
    const std::string terminal = ShellQuote(::ptsname(pty.Master()));
    RunningProgram program = StartProgram(
        kProgram, {"--display", "terminal", "--terminal-graphics", row.graphics}, "",
        {"TERM=xterm-256color", "COLORTERM=truecolor"},
        "ulimit -v " + std::to_string(kAddressSpaceKb) + "; exec <" + terminal + " >" + terminal);
    // Until the first picture begins, or the program ended without one.
    const auto ended = [&] {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(program.pid()), &info,
                      WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == program.pid();
    };
    for (int tries = 0; tries < 600 && !drain.PictureBegun() && !ended(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (by_key) {
      ASSERT_EQ(::write(pty.Master(), "x", 1), 1);
    } else {
      ::kill(program.pid(), SIGTERM);
    }
    const std::optional<ProgramRun> run = program.WaitFor(60'000);
    ASSERT_TRUE(run) << "the run went on";
    EXPECT_TRUE(drain.PictureBegun()) << run->err;
    EXPECT_EQ(run->status, by_key ? 0 : 128 + SIGTERM) << run->err;
    const std::string line = *row.line == '\0' ? "" : std::string(row.line) + "\n";
    if (by_key) {
      EXPECT_EQ(run->err, line);
    } else {
      EXPECT_THAT(run->err, StartsWith(line));
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.Program(), &after), 0);
    EXPECT_TRUE(SameSettings(after, before));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HugeTerminalTest,
    ::testing::Values(
        HugeTerminalRow{"half blocks on 65535 x 65535", "blocks", 65535, 65535, 0, 0,
                        "ziduriz: the terminal said it had 65535 x 65535 cells, more than 4096 a "
                        "side is not believed: the picture was drawn for 4096 x 4096"},
        HugeTerminalRow{"half blocks on 65535 x 40", "blocks", 65535, 40, 0, 0,
                        "ziduriz: the terminal said it had 65535 x 40 cells, more than 4096 a "
                        "side is not believed: the picture was drawn for 4096 x 40"},
        HugeTerminalRow{"kitty on 5000 x 5000 cells of unknown size", "kitty", 5000, 5000, 0, 0,
                        "ziduriz: the terminal said it had 5000 x 5000 cells, more than 4096 a "
                        "side is not believed: the picture was drawn for 4096 x 4096"},
        // Believed, but its cells of 16 x 16 pixels would make a picture of 3 gigapixels.
        HugeTerminalRow{"kitty on 4000 x 4000 cells of 16 pixels", "kitty", 4000, 4000, 64000,
                        64000, ""},
        HugeTerminalRow{"sixel on 4000 x 4000 cells of 16 pixels", "sixel", 4000, 4000, 64000,
                        64000, ""}));

}  // namespace
