// The terminal display in real terminals under a virtual X server of the test's own, with
// the built program inside and the window photographed: Debian's xterm as a VT340 (sixel),
// as a VT420 with a VT340's graphics (sixel of 16 colour registers until more are asked
// for) and as it starts by default (no sixel), and kitty (its graphics protocol). A picture
// in pixels must be exactly the frame the headless run draws, enlarged at 4:3 with the
// frame's own colours (in sixel, as xterm rounds its percents), with black around it; half
// blocks must be 4:3 for the font's real cells, with black around too; and the terminal
// must be left as it was, colour registers and all.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "driver/driver.h"
#include "host/backends/terminal/terminal_sixel.h"
#include "host/colours.h"
#include "tests/support/handshake.h"
#include "tests/support/headless_run.h"
#include "tests/support/run_program.h"
#include "tests/support/x_server.h"

namespace {

using ::testing::HasSubstr;
using SteadyClock = std::chrono::steady_clock;

constexpr int kWaitMs = 20'000;
// A terminal starved of the CPU reads its input late, and the program then leaves pictures
// out for as long again (it takes the terminal for a slow link): on a loaded machine the
// next picture may be half a minute away.
constexpr int kFrameWaitMs = 45'000;
constexpr int kExpectedFrames = 1000;  // 100 seconds at --speed 10
const std::string kTitle = "ziduriz-in-a-terminal";
const std::string kPicture = ZIDURIZ_SOURCE_DIR "/data/ziduriz";

// What the screen shows at each pass, headless, computed once.
const std::vector<HeadlessPass>& ExpectedFrames() {
  static const std::vector<HeadlessPass> frames = RunHeadless(kPicture, kExpectedFrames);
  return frames;
}

// xterm makes a sixel colour's percent an X colour of 16 bits, percent x 65535 / 100, of
// which a 24-bit screen keeps the upper 8 bits: at most 2 levels off the level sent.
uint8_t ShownBySixel(uint8_t level) {
  return static_cast<uint8_t>(SixelPercent(level) * 65535 / 100 >> 8);
}

uint8_t Exact(uint8_t level) {
  return level;
}

// Which frame after `after` the box of the shot shows exactly, each pixel being the screen
// pixel under its centre, in the colour `shown` makes of its levels; -1 when none does (a
// shot taken while a picture was being drawn).
int MatchFrame(const RgbImage& shot, const Box& box, int after, uint8_t (*shown_as)(uint8_t)) {
  const std::vector<HeadlessPass>& frames = ExpectedFrames();
  for (int f = after + 1; f < static_cast<int>(frames.size()); ++f) {
    const HeadlessPass& frame = frames[f];
    bool same = true;
    for (int y = 0; y < box.height && same; ++y) {
      const int sy = (2 * y + 1) * kScreenHeight / (2 * box.height);
      for (int x = 0; x < box.width && same; ++x) {
        const int sx = (2 * x + 1) * kScreenWidth / (2 * box.width);
        const uint32_t colour = frame.colours[frame.indices[sy * kScreenWidth + sx]];
        const uint8_t* shown = shot.At(box.x + x, box.y + y);
        same = shown[0] == shown_as(static_cast<uint8_t>(colour >> 16)) &&
               shown[1] == shown_as(static_cast<uint8_t>(colour >> 8)) &&
               shown[2] == shown_as(static_cast<uint8_t>(colour));
      }
    }
    if (same) return f;
  }
  return -1;
}

// Pixels outside `box` that are not black.
std::size_t LitOutside(const RgbImage& shot, const Box& box) {
  std::size_t lit = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* p = shot.At(x, y);
      if (!box.Contains(x, y) && (p[0] != 0 || p[1] != 0 || p[2] != 0)) ++lit;
    }
  }
  return lit;
}

std::string ReadText(const std::string& path) {
  if (!std::filesystem::exists(path)) return "";
  const std::vector<unsigned char> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

enum class Emulator { kXterm, kKitty };

// Each test runs the program in a terminal of 80 x 24 cells of DejaVu Sans Mono 9, without
// an inner border (the window is the cells), under bash: a script notes `stty -a` before
// and after, the exit status, whatever the shell would read afterwards, and the terminal's
// answer about its sixel colour registers once the program is gone.
class EmulatorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    terminal_.reset();
    std::filesystem::remove_all(folder_);
  }

  void Start(Emulator emulator, const std::vector<std::string>& options = {}) {
    std::string command =
        ShellQuote(ZIDURIZ_PROGRAM) + " --display terminal --speed 10 " + ShellQuote(kPicture);
    // xterm answers about its colour registers, however slowly on a loaded machine; kitty
    // never does, and two seconds of nothing stand for that.
    const std::string answer_limit_s = emulator == Emulator::kXterm ? "20" : "2";
    std::ofstream(folder_ + "/run.sh")
        << "unset COLORTERM\n"
        << "stty -a > before\n"
        << command << " 2> err\n"
        << "status=$?\n"
        << "stty -a > after\n"
        << "IFS= read -r -s -n 1000 -t 1 rest; printf '%s' \"$rest\" > leftover\n"
        << "saved=$(stty -g); stty raw -echo; printf '\\033[?1;1;0S'\n"
        << "IFS= read -r -s -t " << answer_limit_s << " -d S registers; stty \"$saved\"\n"
        << "printf '%s' \"$registers\" > registers\n"
        << "echo $status > status.part && mv status.part status\n"
        << "exec sleep 60\n";
    std::vector<std::string> arguments = options;
    std::string program;
    if (emulator == Emulator::kXterm) {
      program = FindTool("xterm", "xterm");
      arguments.insert(arguments.end(), {"-b", "0", "-fa", "DejaVu Sans Mono", "-fs", "9",
                                         "-geometry", "80x24+0+0", "-T", kTitle, "-e"});
    } else {
      program = FindTool("kitty", "kitty");
      // The test names no Wayland display (an empty one), which kitty would try.
      arguments.insert(arguments.end(), {"--config", "NONE",
                                         "--title",  kTitle,
                                         "-o",       "linux_display_server=x11",
                                         "-o",       "font_family=DejaVu Sans Mono",
                                         "-o",       "font_size=9",
                                         "-o",       "window_padding_width=0",
                                         "-o",       "initial_window_width=80c",
                                         "-o",       "initial_window_height=24c",
                                         "-o",       "remember_window_size=no",
                                         "-o",       "placement_strategy=top-left"});
    }
    arguments.insert(arguments.end(), {"bash", "run.sh"});
    terminal_.emplace(StartProgram(program, arguments, folder_, x_.Environment()));
    window_ = x_.FindWindow(kTitle, kWaitMs);
    ASSERT_NE(window_, 0u) << "no terminal window";
    // The window has its final size once the script runs in it.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder_ + "/before"); }, kWaitMs))
        << "the script never ran in the terminal";
    int width = 0, height = 0;
    x_.WindowSize(window_, width, height);
    cell_width_ = width / 80;
    cell_height_ = height / 24;
    // The cells, and at most a pixel or two that kitty adds round them.
    ASSERT_LE(width - 80 * cell_width_, 2);
    ASSERT_LE(height - 24 * cell_height_, 2);
  }

  // Shots until one shows a headless frame exactly in `box`; the frame, or -1.
  int WaitForFrame(const Box& box, uint8_t (*shown_as)(uint8_t), int after = -1) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kFrameWaitMs);
    do {
      shot_ = x_.Screenshot(window_);
      const int frame = MatchFrame(shot_, box, after, shown_as);
      if (frame >= 0) return frame;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (SteadyClock::now() < deadline);
    KeepShot();
    return -1;
  }

  void KeepShot() {
    const std::string kept =
        std::filesystem::temp_directory_path() /
        (std::string("terminal_xterm_test-") +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ppm");
    std::ofstream(kept, std::ios::binary) << "P6\n"
                                          << shot_.width << ' ' << shot_.height << "\n255\n"
                                          << std::string(shot_.rgb.begin(), shot_.rgb.end());
    ADD_FAILURE() << "the window's last picture: " << kept
                  << "; the program said: " << ReadText(folder_ + "/err");
  }

  // A key ends the run: status 0, the terminal's settings and title as before, nothing left
  // for the shell, and the terminal's answer about its colour registers as before the run.
  void EndAndExpectRestored(const std::string& registers) {
    x_.Type(window_, {"x"});
    // The script notes the status after its last look at the terminal's answers.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder_ + "/status"); }))
        << "the run did not end; the program said: " << ReadText(folder_ + "/err");
    ASSERT_EQ(ReadText(folder_ + "/status"), "0\n") << ReadText(folder_ + "/err");
    EXPECT_EQ(ReadText(folder_ + "/err"), "");
    EXPECT_THAT(ReadText(folder_ + "/before"), HasSubstr("icanon"));
    EXPECT_EQ(ReadText(folder_ + "/after"), ReadText(folder_ + "/before"));
    EXPECT_EQ(ReadText(folder_ + "/leftover"), "") << "an answer came after the program";
    EXPECT_EQ(ReadText(folder_ + "/registers"), registers);
    EXPECT_EQ(x_.FindWindow(kTitle, 0), window_) << "the window's title is another";
  }

  // Where a picture in pixels goes: 4:3, as large as fits in `rows` (a sixel image on the
  // last row scrolls xterm), centred on whole cells.
  Box PixelBox(int rows) const {
    const int step = std::min(80 * cell_width_ / 4, rows * cell_height_ / 3);
    const int covered_columns = (4 * step + cell_width_ - 1) / cell_width_;
    const int covered_rows = (3 * step + cell_height_ - 1) / cell_height_;
    return {(80 - covered_columns) / 2 * cell_width_, (rows - covered_rows) / 2 * cell_height_,
            4 * step, 3 * step};
  }

  XServer x_;
  std::string folder_ = MakeTempFolder();
  std::optional<RunningProgram> terminal_;
  unsigned long window_ = 0;
  int cell_width_ = 0, cell_height_ = 0;
  RgbImage shot_;
};

TEST_F(EmulatorTest,
       GivenAnXtermAsAVt340_WhenTheProgramRuns_ThenSixelPicturesAreTheHeadlessFrames) {
  ExpectedFrames();
  Start(Emulator::kXterm, {"-ti", "vt340"});
  ASSERT_FALSE(HasFatalFailure());
  const Box box = PixelBox(23);
  EXPECT_EQ(box.width * 3, box.height * 4);
  const int first = WaitForFrame(box, ShownBySixel);
  ASSERT_GE(first, 0) << "no headless frame shown in " << box.width << " x " << box.height << " at "
                      << box.x << ", " << box.y;
  EXPECT_EQ(LitOutside(shot_, box), 0u) << "the cells around the picture are black";
  // It goes on: later frames, in the same place.
  EXPECT_GT(WaitForFrame(box, ShownBySixel, first), first);
  EXPECT_EQ(LitOutside(shot_, box), 0u);
  EndAndExpectRestored("\x1b[?1;0;1024");
}

TEST_F(EmulatorTest,
       GivenSixelOf16ColourRegisters_WhenTheProgramRuns_ThenItGets256AndGivesThemBack) {
  ExpectedFrames();
  // With 16 registers, a frame of more colours would show wrong ones.
  Start(Emulator::kXterm, {"-xrm", "XTerm*decGraphicsID: vt340"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GE(WaitForFrame(PixelBox(23), ShownBySixel), 0);
  EndAndExpectRestored("\x1b[?1;0;16");
}

TEST_F(EmulatorTest,
       GivenAnXtermWithoutSixel_WhenTheProgramRuns_ThenHalfBlocksAre4To3WithBlackRound) {
  Start(Emulator::kXterm);
  ASSERT_FALSE(HasFatalFailure());
  // 4:3 for the font's own cells: 8 x 15 cells give 60 columns, 480 x 360 pixels; cells
  // taken to be 1:2 would give 64, 1.42:1.
  const int columns = std::min(80, 24 * cell_height_ * 4 / (3 * cell_width_));
  const int rows =
      std::min(24, (3 * columns * cell_width_ + 2 * cell_height_) / (4 * cell_height_));
  const Box cells{(80 - columns) / 2 * cell_width_, (24 - rows) / 2 * cell_height_,
                  columns * cell_width_, rows * cell_height_};
  const double shape = static_cast<double>(cells.width) / cells.height;
  EXPECT_NEAR(shape, 4.0 / 3.0, 0.05);
  // Once the picture fills its cells (after the fade-in), nothing lies outside them: the
  // terminal's own white background is painted black. Until the program's first picture the
  // whole window is that white, which is not yet the picture.
  Box lit;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWaitMs);
  do {
    shot_ = x_.Screenshot(window_);
    lit = LitBox(shot_);
  } while ((LitOutside(shot_, cells) != 0 || lit.width < cells.width - 2 * cell_width_ ||
            lit.height < cells.height - cell_height_) &&
           SteadyClock::now() < deadline);
  EXPECT_EQ(LitOutside(shot_, cells), 0u);
  EXPECT_GE(lit.width, cells.width - 2 * cell_width_);
  EXPECT_GE(lit.height, cells.height - cell_height_);
  if (HasFailure()) KeepShot();
  EndAndExpectRestored("\x1b[?1;3");  // a VT420 without graphics: a failure
}

TEST_F(EmulatorTest, GivenKitty_WhenTheProgramRuns_ThenItsImagesAreTheHeadlessFramesExactly) {
  ExpectedFrames();
  Start(Emulator::kKitty);
  ASSERT_FALSE(HasFatalFailure());
  // The whole height: the image keeps the cursor where it is, so nothing scrolls.
  const Box box = PixelBox(24);
  const int first = WaitForFrame(box, Exact);
  ASSERT_GE(first, 0) << "no headless frame shown in " << box.width << " x " << box.height << " at "
                      << box.x << ", " << box.y;
  EXPECT_EQ(LitOutside(shot_, box), 0u) << "the cells around the picture are black";
  // Replaced in place: later frames, in the same place, and nothing left of the earlier.
  EXPECT_GT(WaitForFrame(box, Exact, first), first);
  EXPECT_EQ(LitOutside(shot_, box), 0u);
  EndAndExpectRestored("");  // kitty does not answer about sixel registers
}

}  // namespace
