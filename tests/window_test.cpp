// The window as a user meets it: the built program in a virtual X server of the test's
// own, found by its title, sent keys and photographed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/gif_reader.h"
#include "tests/support/headless_run.h"
#include "tests/support/run_program.h"
#include "tests/support/x_server.h"

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

const std::string kClosingLines =
    "\nI hope you enjoyed this program.  You can reach me at:\n" ZIDURIZ_CONTACT_EMAIL
    "\n" ZIDURIZ_CONTACT_WEB "\n\n";
constexpr int kWaitMs = 30'000;  // for anything the program should do well within a second

// The display libraries that SDL loads (D-Bus, Mesa) keep some memory to the end of the
// process, which a sanitizer build's leak checker would blame on the program; its other
// checks stay on.
const std::string kNoLeakCheck = "LSAN_OPTIONS=detect_leaks=0";

// Every pass lasts 100 ms, long enough for a screenshot to catch one picture.
const std::vector<std::string> kSteady = {"--scale", "2", "--speed", "10"};
constexpr int kExpectedFrames = 400;  // 40 seconds of passes

// One screen as the program shows it: 320 x 200 colours, 0x00RRGGBB.
using Frame = std::vector<uint32_t>;

// A picture whose neighbouring pixels differ, and a palette with its brightest level at
// 15 (so that the fades take 15 steps), no black entry, and every entry a colour of its own.
void WriteTestPicture(const std::string& base) {
  std::vector<unsigned char> picture(64000);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x)
      picture[y * 320 + x] = static_cast<unsigned char>(1 + (x * 7 + y * 13) % 255);
  }
  std::vector<unsigned char> palette(768);
  for (int k = 0; k < 256; ++k) {
    palette[3 * k] = static_cast<unsigned char>(1 + (k & 7) * 2);
    palette[3 * k + 1] = static_cast<unsigned char>(1 + ((k >> 3) & 7) * 2);
    palette[3 * k + 2] = static_cast<unsigned char>(1 + (k >> 6) * 4);
  }
  WriteBytes(base + ".dat", picture);
  WriteBytes(base + ".pal", palette);
}

// What the screen shows at each pass of a run on `base`, in colour, computed headless once:
// every test shows the same test picture.
const std::vector<Frame>& ExpectedFrames(const std::string& base) {
  static std::vector<Frame> frames;
  if (!frames.empty()) return frames;
  for (const HeadlessPass& pass : RunHeadless(base, kExpectedFrames)) {
    Frame frame(kScreenPixels);
    for (int i = 0; i < kScreenPixels; ++i) frame[i] = pass.colours[pass.indices[i]];
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The picture in the whole of a 640 x 480 window (kSteady's).
constexpr Box kWholeWindow{0, 0, 640, 480};

bool Near(const uint8_t* shown, uint32_t colour) {
  const int expected[3] = {static_cast<int>(colour >> 16 & 0xFF),
                           static_cast<int>(colour >> 8 & 0xFF), static_cast<int>(colour & 0xFF)};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(shown[c] - expected[c]) > 3) return false;
  }
  return true;
}

struct Match {
  int frame = -1;  // index into the expected frames; -1: none
  int mismatches = INT_MAX;
  Box box;
};

// Which expected frame after `after` the screenshot shows, looking at the middle of each
// of its 320 x 200 pixels inside the picture's box. A frame counts when at most one pixel
// in a thousand differs (a screenshot may catch the window while it is being drawn).
Match MatchFrame(const RgbImage& shot, const std::vector<Frame>& frames, int after) {
  Match best;
  best.box = LitBox(shot);
  if (best.box.width == 0) return best;
  for (int f = after + 1; f < static_cast<int>(frames.size()); ++f) {
    int mismatches = 0;
    for (int y = 0; y < kScreenHeight && mismatches < best.mismatches; ++y) {
      const int sy = best.box.y + (2 * y + 1) * best.box.height / (2 * kScreenHeight);
      for (int x = 0; x < kScreenWidth; ++x) {
        const int sx = best.box.x + (2 * x + 1) * best.box.width / (2 * kScreenWidth);
        if (!Near(shot.At(sx, sy), frames[f][y * kScreenWidth + x])) ++mismatches;
      }
    }
    if (mismatches < best.mismatches) best.mismatches = mismatches, best.frame = f;
  }
  if (best.mismatches > kScreenPixels / 1000) best.frame = -1;
  return best;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    base_ = folder_ + "/picture";
    WriteTestPicture(base_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::vector<std::string> Environment() const {
    std::vector<std::string> environment = x_.Environment();
    environment.push_back(kNoLeakCheck);
    environment.push_back("ZIDURIZ_WINDOW_PATH=" + path_);
    return environment;
  }

  RunningProgram Start(std::vector<std::string> arguments,
                       const std::vector<std::string>& more_environment = {}) {
    arguments.push_back(base_);
    std::vector<std::string> environment = Environment();
    environment.insert(environment.end(), more_environment.begin(), more_environment.end());
    return StartProgram(ZIDURIZ_PROGRAM, arguments, folder_, environment);
  }

  // What is in the run's folder besides the test picture: a recording, or what was left.
  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name != "picture.dat" && name != "picture.pal") left.push_back(name);
    }
    return left;
  }

  unsigned long WaitForWindow() {
    const unsigned long window = x_.FindWindow("ziduriz", kWaitMs);
    EXPECT_NE(window, 0u) << "no window titled ziduriz";
    return window;
  }

  // The program started with `arguments` and its first frame seen in its window; `frame`
  // is -1 (and a failure added) when either did not come.
  struct Shown {
    RunningProgram program;
    unsigned long window = 0;
    int frame = -1;
  };
  Shown StartShown(const std::vector<std::string>& arguments) {
    RunningProgram program = Start(arguments);
    const unsigned long window = WaitForWindow();
    const int frame = window != 0 ? WaitForFrame(window, -1, kWholeWindow).frame : -1;
    return {std::move(program), window, frame};
  }

  // `key` ends the run as any key does: after the fade-out, with the closing lines.
  void ExpectKeyEnds(Shown& shown, const std::string& key) {
    x_.Type(shown.window, {key});
    const auto run = shown.program.WaitFor(kWaitMs);
    ASSERT_TRUE(run) << key << " did not end the run";
    EXPECT_EQ(run->status, 0) << run->err;
    EXPECT_EQ(run->out, kClosingLines);
    EXPECT_EQ(run->err, "") << key;
  }

  // Screenshots until one shows an expected frame later than `after` in `box`.
  Match WaitForFrame(unsigned long window, int after, const Box& box) {
    const auto deadline = SteadyClock::now() + milliseconds(kWaitMs);
    Match match;
    do {
      match = MatchFrame(x_.Screenshot(window), ExpectedFrames(base_), after);
      if (match.frame >= 0 && match.box == box) return match;
    } while (SteadyClock::now() < deadline);
    ADD_FAILURE() << "no frame after " << after << " shown in " << box << "; the last screenshot "
                  << "had its picture in " << match.box << ", " << match.mismatches
                  << " pixels away from the nearest frame";
    return {};
  }

  XServer x_;
  std::string folder_;
  std::string base_;
  std::string path_;  // how the window presents: empty for its own choice
};

// The tests where the two ways of presenting could differ run on each: the renderer
// (OpenGL, as with a GPU) and the window surface drawn on the CPU (what the program
// chooses under Xvfb, whose OpenGL is software).
class WindowPathTest : public WindowTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    path_ = GetParam();
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, WindowPathTest, ::testing::Values("renderer", "surface"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           return param_info.param;
                         });

TEST_P(WindowPathTest,
       GivenATestPicture_WhenShownAndResized_ThenEveryFrameIsSharpAt4To3InTheMiddle) {
  RunningProgram program = Start(kSteady);
  const unsigned long window = WaitForWindow();
  ASSERT_NE(window, 0u);
  int width = 0, height = 0;
  x_.WindowSize(window, width, height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);

  const Match first = WaitForFrame(window, -1, kWholeWindow);
  ASSERT_GE(first.frame, 0);
  // Sharp: at twice the width, each pixel is two equal columns, not a blend of neighbours.
  const RgbImage shot = x_.Screenshot(window);
  int equal_pairs = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; x += 2) {
      equal_pairs += std::equal(shot.At(x, y), shot.At(x, y) + 3, shot.At(x + 1, y)) ? 1 : 0;
    }
  }
  EXPECT_GE(equal_pairs, 320 * 480 * 99 / 100);

  // Wider than 4:3: the picture keeps its shape, with black bars left and right.
  x_.Resize(window, 900, 500);
  const Match wide = WaitForFrame(window, first.frame, {116, 0, 667, 500});
  EXPECT_GE(wide.frame, 0);
  // Taller: bars above and below.
  x_.Resize(window, 700, 1000);
  EXPECT_GE(WaitForFrame(window, wide.frame, {0, 237, 700, 525}).frame, 0);

  x_.Type(window, {"space"});
  const auto run = program.WaitFor(kWaitMs);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->err;
}

TEST_F(WindowTest, GivenTheRunningLoop_WhenModifiersAndAltEnterArePressed_ThenOnlyARealKeyEndsIt) {
  Shown shown = StartShown(kSteady);
  ASSERT_GE(shown.frame, 0);

  x_.Type(shown.window, {"Shift_L", "Control_R", "Alt_L", "Super_L", "Caps_Lock", "Caps_Lock",
                         "Num_Lock", "Num_Lock", "Scroll_Lock", "Scroll_Lock", "alt+Return"});
  // Once the program has answered a ping it has read them all. Had any of them been a key,
  // the loop would have ended at that pass and the fade-out (15 steps of 50 ms) would be over
  // long before this.
  ASSERT_TRUE(x_.Ping(shown.window, kWaitMs)) << "the program does not answer";
  ASSERT_FALSE(shown.program.WaitFor(2000)) << "the run ended";
  ExpectKeyEnds(shown, "space");
}

struct BreakAction {
  const char* name;
  const char* keys;  // nullptr: the window manager's close button
};

void PrintTo(const BreakAction& action, std::ostream* out) {
  *out << action.name;
}

class WindowBreakTest : public WindowTest, public ::testing::WithParamInterface<BreakAction> {};

TEST_P(WindowBreakTest, GivenTheRunningLoop_WhenTheBreakComes_ThenTheRunEndsAtOnceWith255) {
  Shown shown = StartShown(kSteady);
  ASSERT_GE(shown.frame, 0);

  if (GetParam().keys == nullptr) {
    x_.AskToClose(shown.window);
  } else {
    x_.Type(shown.window, {GetParam().keys});
  }
  const auto run = shown.program.WaitFor(kWaitMs);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 255) << run->err;
  EXPECT_EQ(run->out, "^C\n");  // no fade-out, no closing lines
}

INSTANTIATE_TEST_SUITE_P(Breaks, WindowBreakTest,
                         ::testing::Values(BreakAction{"CtrlC", "ctrl+c"},
                                           BreakAction{"CtrlBreak", "ctrl+Pause"},
                                           BreakAction{"CloseButton", nullptr}),
                         [](const ::testing::TestParamInfo<BreakAction>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_P(WindowPathTest,
       GivenTheRunningLoop_WhenPauseIsPressed_ThenItHaltsUntilAKeyThatIsNotHandedOn) {
  Shown shown = StartShown(kSteady);
  ASSERT_GE(shown.frame, 0);
  const unsigned long window = shown.window;

  x_.Type(window, {"Pause"});
  // The title says so once the picture of that moment is drawn, where the machine halts.
  EXPECT_EQ(x_.FindWindow("ziduriz (paused)", kWaitMs), window) << "the title says it is paused";
  const RgbImage halted = x_.Screenshot(window);
  const Match halted_frame = MatchFrame(halted, ExpectedFrames(base_), -1);
  // That nothing changes has no sign to wait for: a second is ten passes, were it running.
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(x_.Screenshot(window).rgb, halted.rgb);
  ASSERT_GE(halted_frame.frame, 0);

  x_.Type(window, {"a"});  // ends the pause; the demonstration never sees it
  const Match resumed = WaitForFrame(window, halted_frame.frame + 3, kWholeWindow);
  EXPECT_GE(resumed.frame, 0);
  ASSERT_FALSE(shown.program.WaitFor(0)) << "the key that ended the pause ended the run";
  EXPECT_EQ(x_.FindWindow("ziduriz", kWaitMs), window) << "the title no longer says paused";

  // A second Pause lets the machine go on too, and the key after it is the demonstration's.
  x_.Type(window, {"Pause"});
  EXPECT_EQ(x_.FindWindow("ziduriz (paused)", kWaitMs), window) << "the second pause";
  x_.Type(window, {"Pause"});
  EXPECT_GE(WaitForFrame(window, resumed.frame + 3, kWholeWindow).frame, 0);
  ASSERT_FALSE(shown.program.WaitFor(0)) << "the second Pause ended the run";

  ExpectKeyEnds(shown, "Escape");  // not swallowed by the second Pause
}

TEST_F(WindowTest,
       GivenTheRunningLoop_WhenCtrlF5IsPressed_ThenTheScreenIsSavedTwiceAndTheRunGoesOn) {
  Shown shown = StartShown(kSteady);
  ASSERT_GE(shown.frame, 0);
  const unsigned long window = shown.window;

  x_.Type(window, {"ctrl+F5"});
  std::vector<std::string> saved;
  const auto deadline = SteadyClock::now() + milliseconds(kWaitMs);
  while (saved.size() < 2 && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
    saved.clear();
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ziduriz-") && name.ends_with(".png")) saved.push_back(entry.path());
    }
  }
  ASSERT_EQ(saved.size(), 2u) << "two screenshots in " << folder_;
  std::sort(saved.begin(), saved.end());  // "NAME-4x3.png" before "NAME.png"
  const std::string& sharp_path = saved[0];
  const std::string& indexed_path = saved[1];
  ASSERT_TRUE(sharp_path.ends_with("-4x3.png")) << sharp_path;

  // The PNG header: width, height, bit depth and colour type (3: indexed, 2: RGB).
  const auto header = [](const std::string& path) {
    const std::vector<unsigned char> bytes = ReadBytes(path);
    EXPECT_GE(bytes.size(), 26u);
    auto be32 = [&](int at) {
      return bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    };
    return std::vector<int>{be32(16), be32(20), bytes[24], bytes[25]};
  };
  EXPECT_EQ(header(indexed_path), (std::vector<int>{320, 200, 8, 3}));
  EXPECT_EQ(header(sharp_path), (std::vector<int>{1600, 1200, 8, 2}));

  // The indexed one is a frame of the run, colour for colour; the 4:3 one is it, each
  // pixel 5 x 6.
  const RgbImage indexed = DecodeImage(indexed_path);
  const RgbImage sharp = DecodeImage(sharp_path);
  ASSERT_EQ(indexed.width, 320);
  ASSERT_EQ(sharp.width, 1600);
  bool is_a_frame = false;
  for (const Frame& frame : ExpectedFrames(base_)) {
    bool same = true;
    for (int i = 0; i < kScreenPixels && same; ++i) {
      same = Near(indexed.At(i % 320, i / 320), frame[i]);
    }
    is_a_frame = is_a_frame || same;
  }
  EXPECT_TRUE(is_a_frame);
  int differing = 0;
  for (int y = 0; y < 1200; ++y) {
    for (int x = 0; x < 1600; ++x) {
      differing += std::equal(sharp.At(x, y), sharp.At(x, y) + 3, indexed.At(x / 5, y / 6)) ? 0 : 1;
    }
  }
  EXPECT_EQ(differing, 0);

  EXPECT_GE(WaitForFrame(window, shown.frame + 3, kWholeWindow).frame, 0);
  x_.Type(window, {"space"});
  const auto run = shown.program.WaitFor(kWaitMs);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_NE(run->err.find("saved the screen as"), std::string::npos) << run->err;
}

TEST_F(WindowTest, GivenAMissingPicture_WhenStarted_ThenTheErrorIsPrintedAndNoWindowIsShown) {
  MapWatcher watcher(x_.Display());
  const ProgramRun run =
      RunProgram(ZIDURIZ_PROGRAM, {folder_ + "/missing"}, folder_, Environment());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("Runtime error 002 at "), std::string::npos) << run.err;
  EXPECT_EQ(watcher.WindowsShown(), 0);
}

TEST_P(WindowPathTest, GivenAGoodPicture_WhenStarted_ThenOneWindowIsShownOnceWithoutAFlashBefore) {
  MapWatcher watcher(x_.Display());
  const ProgramRun run =
      RunProgram(ZIDURIZ_PROGRAM, {"--frames", "1", base_}, folder_, Environment());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(watcher.WindowsShown(), 1);
}

TEST_P(WindowPathTest,
       GivenTheRunningLoop_WhenTheWindowIsHiddenAndShownAgain_ThenItGoesOnWhereItIs) {
  Shown shown = StartShown(kSteady);
  ASSERT_GE(shown.frame, 0);

  x_.Unmap(shown.window);
  ASSERT_TRUE(x_.Ping(shown.window, kWaitMs)) << "the program does not answer";
  // Hidden for ten passes from the moment the program knows it (it has read the unmap).
  std::this_thread::sleep_for(milliseconds(1000));
  x_.Map(shown.window);
  // Drawn whole again at once, and the machine went on meanwhile.
  EXPECT_GE(WaitForFrame(shown.window, shown.frame + 5, kWholeWindow).frame, 0);
  ExpectKeyEnds(shown, "space");
}

struct LossCase {
  const char* name;
  bool pause_first;
  enum { kTerminateServer, kKillServer, kDropClient } how;
};

TEST_P(WindowPathTest,
       GivenARecordingRun_WhenTheDisplayIsLost_ThenItEndsAtOnceWith69AndLeavesNothing) {
  const LossCase cases[] = {
      {"server ended", false, LossCase::kTerminateServer},
      {"server killed", false, LossCase::kKillServer},
      {"client dropped by the server", false, LossCase::kDropClient},
      {"server ended while paused", true, LossCase::kTerminateServer},
  };
  for (const LossCase& c : cases) {
    XServer x;
    std::vector<std::string> arguments = kSteady;
    arguments.insert(arguments.end(), {"--record", "out.gif", base_});
    std::vector<std::string> environment = x.Environment();
    environment.insert(environment.end(), {kNoLeakCheck, "ZIDURIZ_WINDOW_PATH=" + path_});
    RunningProgram program = StartProgram(ZIDURIZ_PROGRAM, arguments, folder_, environment);
    const unsigned long window = x.FindWindow("ziduriz", kWaitMs);
    ASSERT_NE(window, 0u) << c.name;
    // Not before the first picture: the loss must meet a running window, not its making.
    const auto deadline = SteadyClock::now() + milliseconds(kWaitMs);
    while (LitBox(x.Screenshot(window)).width == 0 && SteadyClock::now() < deadline) {
    }
    if (c.pause_first) {
      x.Type(window, {"Pause"});
      EXPECT_EQ(x.FindWindow("ziduriz (paused)", kWaitMs), window) << c.name;
    }

    if (c.how == LossCase::kDropClient) {
      x.KillClient(window);
    } else {
      x.Kill(c.how == LossCase::kKillServer ? SIGKILL : SIGTERM);
    }
    const auto run = program.WaitFor(kWaitMs);
    ASSERT_TRUE(run) << c.name << ": the program hangs";
    EXPECT_EQ(run->status, 69) << c.name << ": " << run->err;
    EXPECT_EQ(run->err, "ziduriz: the display connection was lost\n") << c.name;
    EXPECT_EQ(run->out, "") << c.name;
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{}) << c.name << ": the recording is removed";
  }
}

struct DestroyCase {
  const char* name;
  bool hide_first;
  bool pause_first;
};

TEST_P(WindowPathTest, GivenARecordingRun_WhenAnotherClientDestroysTheWindow_ThenItIsTheBreakKey) {
  const DestroyCase cases[] = {
      {"shown", false, false},
      {"hidden first", true, false},
      {"paused", false, true},
  };
  for (const DestroyCase& c : cases) {
    std::vector<std::string> arguments = kSteady;
    arguments.insert(arguments.end(), {"--record", "out.gif"});
    Shown shown = StartShown(arguments);
    ASSERT_GE(shown.frame, 0) << c.name;
    const unsigned long window = shown.window;
    if (c.hide_first) {
      x_.Unmap(window);
      // Answered, the program has read the unmap: the window it sees destroyed is hidden.
      ASSERT_TRUE(x_.Ping(window, kWaitMs)) << c.name << ": the program does not answer";
    }
    if (c.pause_first) {
      x_.Type(window, {"Pause"});
      EXPECT_EQ(x_.FindWindow("ziduriz (paused)", kWaitMs), window) << c.name;
    }

    x_.DestroyWindow(window);
    const auto run = shown.program.WaitFor(kWaitMs);
    ASSERT_TRUE(run) << c.name << ": the program hangs";
    EXPECT_EQ(run->status, 255) << c.name << ": " << run->err;
    EXPECT_EQ(run->out, "^C\n") << c.name;
    EXPECT_EQ(run->err, "") << c.name;
    // The break key keeps what was recorded until then, as a whole file.
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{"out.gif"}) << c.name;
    const GifMovie movie = ReadGif(folder_ + "/out.gif");
    EXPECT_EQ(movie.error, "") << c.name;
    EXPECT_GE(movie.frames.size(), 1u) << c.name;
    std::filesystem::remove(folder_ + "/out.gif");
  }
}

// What the screen shows around `rect` (x, y, width, height), for telling that nothing was
// drawn there.
std::vector<uint8_t> Outside(const RgbImage& shot, const Box& rect) {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height)
        continue;
      pixels.insert(pixels.end(), shot.At(x, y), shot.At(x, y) + 3);
    }
  }
  return pixels;
}

TEST_P(WindowPathTest,
       GivenRoot_WhenRunning_ThenTheRootShowsTheFramesKeysAreNotTakenAndSigtermEndsIt) {
  MapWatcher watcher(x_.Display());
  RunningProgram program = Start({"--root", "--speed", "10"});
  const unsigned long root = x_.Root();
  // The 1280 x 1024 screen at 4:3, with bars above and below.
  const Match first = WaitForFrame(root, -1, {0, 32, 1280, 960});
  ASSERT_GE(first.frame, 0);

  // The keys are the screensaver's owner's: none of them ends, breaks or pauses the run.
  x_.TypeToFocus({"space", "Escape", "ctrl+c", "ctrl+Pause", "Pause", "alt+Return"});
  ASSERT_FALSE(program.WaitFor(1500)) << "a key reached the demonstration";
  EXPECT_GE(WaitForFrame(root, first.frame + 3, {0, 32, 1280, 960}).frame, 0) << "paused";

  ::kill(program.pid(), SIGTERM);
  const auto run = program.WaitFor(kWaitMs);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_EQ(run->out, "");
  EXPECT_EQ(run->err, "");
  EXPECT_EQ(watcher.WindowsShown(), 0) << "a window of its own was opened";
}

// How the window to draw into is named.
enum class Naming {
  kWindowId,  // --window-id ID
  kVariable,  // XScreenSaver's XSCREENSAVER_WINDOW with --root
  kPreview,   // a settings dialog's preview: --root --window-id ID, the variable set too
  kX,         // the X programs' spelling: -window-id ID
};

struct GivenWindowCase {
  const char* name;
  Naming naming;
  bool destroy;  // the end: the window destroyed, or SIGTERM
  int depth;     // 32: its pixels have alpha, which must come out opaque
};

TEST_P(WindowPathTest,
       GivenAWindowOfAnotherClient_WhenDrawnInto_ThenOnlyItShowsTheFramesAndItsEndIsQuiet) {
  const GivenWindowCase cases[] = {
      {"--window-id, destroyed", Naming::kWindowId, true, 24},
      {"XSCREENSAVER_WINDOW, SIGTERM", Naming::kVariable, false, 24},
      {"--window-id of 32 bits, destroyed", Naming::kWindowId, true, 32},
      {"--root --window-id with XSCREENSAVER_WINDOW, SIGTERM", Naming::kPreview, false, 24},
      {"-window-id, SIGTERM", Naming::kX, false, 24},
  };
  for (const GivenWindowCase& c : cases) {
    TestWindow given(x_.Display(), 100, 100, 640, 480, c.depth);
    const unsigned long root = x_.Root();
    const RgbImage root_before = x_.Screenshot(root);
    MapWatcher watcher(x_.Display());
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", given.id());
    const std::string variable = std::string("XSCREENSAVER_WINDOW=") + id;
    RunningProgram program = [&] {
      switch (c.naming) {
        case Naming::kVariable:
          return Start({"--root", "--speed", "10"}, {variable});
        case Naming::kPreview:  // the dialog's own command line, its speed added
          return Start({"--root", "--window-id", id, "--speed", "10"}, {variable});
        case Naming::kX:
          return Start({"-window-id", id, "--speed", "10"});
        default:
          return Start({"--window-id", id, "--speed", "10"});
      }
    }();
    const Match first = WaitForFrame(given.id(), -1, {0, 0, 640, 480});
    ASSERT_GE(first.frame, 0) << c.name;
    EXPECT_EQ(x_.SeeThroughPixels(given.id()), 0u) << c.name << ": the picture is see-through";
    // Its owner makes it wider: the picture keeps its shape in the middle.
    given.Resize(900, 480);
    EXPECT_GE(WaitForFrame(given.id(), first.frame, {130, 0, 640, 480}).frame, 0) << c.name;
    EXPECT_EQ(Outside(x_.Screenshot(root), {100, 100, 900, 480}),
              Outside(root_before, {100, 100, 900, 480}))
        << c.name << ": drawn outside the given window";
    EXPECT_EQ(watcher.WindowsShown(), 0) << c.name << ": a window of its own was opened";

    if (c.destroy) {
      given.Destroy();
    } else {
      ::kill(program.pid(), SIGTERM);
    }
    const auto run = program.WaitFor(kWaitMs);
    ASSERT_TRUE(run) << c.name;
    EXPECT_EQ(run->status, 0) << c.name << ": " << run->err;
    EXPECT_EQ(run->out, "") << c.name;
    EXPECT_EQ(run->err, "") << c.name;
  }
}

// A toolkit's top-level window (xterm's $WINDOWID) has windows of its own over it, under
// which nothing drawn into it is seen: one line says so, and it is drawn into all the same
// (its owner may take them away).
TEST_F(WindowTest, GivenAGivenWindowWithAChildShown_WhenDrawnInto_ThenOneLineSaysItIsHidden) {
  TestWindow given(x_.Display(), 100, 100, 640, 480);
  given.AddChild(0, 0, 640, 240);  // the top half
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", given.id());
  RunningProgram program = Start({"--window-id", id, "--speed", "10"});
  // Drawn where the child leaves the window to be seen: neither its grey nor the child's.
  const auto deadline = SteadyClock::now() + milliseconds(kWaitMs);
  bool drawn = false;
  while (!drawn && SteadyClock::now() < deadline) {
    const RgbImage shot = x_.Screenshot(given.id());
    const uint8_t* below = shot.At(320, 400);
    drawn = !(below[0] == 0x40 && below[1] == 0x40 && below[2] == 0x40);
    EXPECT_EQ(shot.At(320, 100)[0], 0x80) << "drawn over the child window";
  }
  ASSERT_TRUE(drawn) << "nothing was drawn into the window";
  ::kill(program.pid(), SIGTERM);
  const auto run = program.WaitFor(kWaitMs);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_EQ(run->err, std::string("ziduriz: window ") + id +
                          " has 1 window of its own shown over it, which hides the "
                          "demonstration drawn into it\n");
}

TEST_P(WindowPathTest, GivenRoot_WhenTheDisplayIsLost_ThenItEndsQuietlyWith0) {
  XServer x;
  std::vector<std::string> environment = x.Environment();
  environment.insert(environment.end(), {kNoLeakCheck, "ZIDURIZ_WINDOW_PATH=" + path_});
  RunningProgram program =
      StartProgram(ZIDURIZ_PROGRAM, {"--root", "--speed", "10", base_}, folder_, environment);
  const unsigned long root = x.Root();
  const auto deadline = SteadyClock::now() + milliseconds(kWaitMs);
  while (LitBox(x.Screenshot(root)).width == 0 && SteadyClock::now() < deadline) {
  }
  x.Kill(SIGTERM);
  const auto run = program.WaitFor(kWaitMs);
  ASSERT_TRUE(run) << "the program hangs";
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_EQ(run->out, "");
  EXPECT_EQ(run->err, "");
}

TEST_F(WindowTest, GivenAScreensaverWindowThatIsNotThere_WhenStarted_ThenOneLineSaysSoWith69) {
  const ProgramRun run =
      RunProgram(ZIDURIZ_PROGRAM, {"--window-id", "0x7ffffff", base_}, folder_, Environment());
  EXPECT_EQ(run.status, 69);
  EXPECT_EQ(run.err, "ziduriz: there is no window 0x7ffffff on DISPLAY " + x_.Display() + "\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(WindowTest, GivenAnUnknownWindowPath_WhenStarted_ThenItIsAUsageError) {
  std::vector<std::string> environment = Environment();
  environment.push_back("ZIDURIZ_WINDOW_PATH=gpu");
  const ProgramRun run = RunProgram(ZIDURIZ_PROGRAM, {base_}, folder_, environment);
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.err,
            "ziduriz: unknown window path 'gpu' in ZIDURIZ_WINDOW_PATH; the paths are: renderer, "
            "surface\n");
}

// A display number that no server has.
std::string DeadDisplay() {
  for (int number = 5000;; ++number) {
    const std::string n = std::to_string(number);
    struct stat status {};
    if (::stat(("/tmp/.X11-unix/X" + n).c_str(), &status) != 0 &&
        ::stat(("/tmp/.X" + n + "-lock").c_str(), &status) != 0) {
      return ":" + n;
    }
  }
}

TEST(WindowDisplay, GivenNoReachableDisplay_WhenStarted_ThenOneLineSaysWhatToDoAndTheStatusIs69) {
  const std::string dead = DeadDisplay();
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string advice =
      "use --display terminal in a terminal, or --display none --frames 600 --record FILE.gif";
  const Case cases[] = {
      {{"DISPLAY=", "WAYLAND_DISPLAY=", kNoLeakCheck}, {}, advice},
      {{"DISPLAY=" + dead, "WAYLAND_DISPLAY=", kNoLeakCheck}, {}, advice},
      {{"DISPLAY=" + dead, "WAYLAND_DISPLAY=", kNoLeakCheck},
       {"--display", "window"},
       "ziduriz: cannot show a window on DISPLAY " + dead + ": "},
      // Without a runtime folder, the libraries beneath SDL have complaints of their own
      // (Wayland's "XDG_RUNTIME_DIR is invalid or not set"): none of them is shown.
      {{"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", kNoLeakCheck},
       {"--display", "window"},
       "ziduriz: cannot show a window (neither DISPLAY nor WAYLAND_DISPLAY is set): "},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(ZIDURIZ_PROGRAM, c.arguments, "", c.environment);
    EXPECT_EQ(run.status, 69) << c.environment[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.environment[0] << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
