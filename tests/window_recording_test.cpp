// Recording while watching, as a user does it: the built program's window in a virtual X
// server of the test's own, Ctrl+F6 to start and stop, and every way a run ends while a
// recording runs, each leaving a complete file that plays for the time it was watched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "tests/support/handshake.h"
#include "tests/support/run_program.h"
#include "tests/support/video_reader.h"
#include "tests/support/x_server.h"

namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using SteadyClock = std::chrono::steady_clock;

constexpr int kWaitMs = 30'000;    // for anything the program should do well within a second
constexpr int kRecordMs = 1000;    // how long each recording is watched
constexpr uint8_t kTopLevel = 16;  // the palette's top level, 4 of 63, on the screen

enum class WayOut { kStopThenKey, kKey, kCtrlC, kClose, kTerm, kHangUp };

struct Row {
  WayOut way;
  const char* what;
  int status;
};

class WindowRecordingTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    // Levels up to 4: the fades take 4 steps of 50 ms, and the break key, which is acted on
    // once the fade-in is through, ends the run at once.
    std::vector<unsigned char> picture(64000), palette(768);
    for (int i = 0; i < 64000; ++i) picture[i] = static_cast<unsigned char>(1 + i % 255);
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<unsigned char>(1 + i % 4);
    WriteBytes(folder_ + "/p.dat", picture);
    WriteBytes(folder_ + "/p.pal", palette);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Waits until the window has shown `count` different pictures of the frame loop: the
  // loop's alone reach the palette's top level, since the fades' screen is colour 0 (levels
  // up to 3) or dimmed. Consecutive passes differ in the cycled colours.
  bool WaitForLoopPictures(unsigned long window, std::size_t count) const {
    std::vector<std::vector<uint8_t>> seen;
    return WaitUntil(
        [&] {
          const RgbImage shot = x_.Screenshot(window);
          if (*std::max_element(shot.rgb.begin(), shot.rgb.end()) != kTopLevel) return false;
          if (std::find(seen.begin(), seen.end(), shot.rgb) == seen.end()) seen.push_back(shot.rgb);
          return seen.size() >= count;
        },
        kWaitMs);
  }

  std::vector<std::string> Recordings() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, std::regex("ziduriz-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.mp4")))
        names.push_back(name);
    }
    return names;
  }

  XServer x_;
  std::string folder_;
};

TEST_P(WindowRecordingTest, GivenARecordingStartedWithCtrlF6_WhenTheRunEnds_ThenItsFileIsComplete) {
  const Row& row = GetParam();
  std::vector<std::string> environment = x_.Environment();
  // The display libraries that SDL loads keep some memory to the end of the process.
  environment.push_back("LSAN_OPTIONS=detect_leaks=0");
  RunningProgram program = StartProgram(
      ZIDURIZ_PROGRAM, {"--scale", "1", "--record-size", "320x240", "p"}, folder_, environment);
  const unsigned long window = x_.FindWindow("ziduriz", kWaitMs);
  ASSERT_NE(window, 0u) << "no window titled ziduriz";
  ASSERT_TRUE(WaitForLoopPictures(window, 1)) << "the fade-in never ended";

  x_.Type(window, {"ctrl+F6"});
  ASSERT_NE(x_.FindWindow("ziduriz (recording)", kWaitMs), 0u) << "the title says nothing";
  const auto started = SteadyClock::now();
  // The time the recording is watched for, which the test is about; and had the key reached
  // the demonstration, its fade-out (4 steps of 50 ms) would have ended the run within it.
  std::this_thread::sleep_for(milliseconds(kRecordMs));
  ASSERT_FALSE(program.WaitFor(0)) << "the key reached the demonstration";
  switch (row.way) {
    case WayOut::kStopThenKey:
      x_.Type(window, {"ctrl+F6"});
      ASSERT_NE(x_.FindWindow("ziduriz", kWaitMs), 0u);
      // The title changes at the pass that took the key; had the demonstration got it too,
      // its fade-out would follow that pass, and no other picture of the loop.
      ASSERT_TRUE(WaitForLoopPictures(window, 3)) << "the key reached the demonstration";
      ASSERT_FALSE(program.WaitFor(0)) << "the key reached the demonstration";
      x_.Type(window, {"space"});
      break;
    case WayOut::kKey:
      x_.Type(window, {"space"});
      break;
    case WayOut::kCtrlC:
      x_.Type(window, {"ctrl+c"});
      break;
    case WayOut::kClose:
      x_.AskToClose(window);
      break;
    case WayOut::kTerm:
      ::kill(program.pid(), SIGTERM);
      break;
    case WayOut::kHangUp:
      ::kill(program.pid(), SIGHUP);
      break;
  }
  const auto stopped = SteadyClock::now();
  const auto run = program.WaitFor(kWaitMs);
  ASSERT_TRUE(run) << "the run did not end";
  EXPECT_EQ(run->status, row.status) << run->err;

  const std::vector<std::string> names = Recordings();
  ASSERT_EQ(names.size(), 1u) << run->err;
  EXPECT_THAT(run->err, HasSubstr("recording to '" + names[0] + "'"));
  EXPECT_THAT(run->err, HasSubstr("recorded '" + names[0] + "'"));
  const VideoFile file = ReadVideo(folder_ + "/" + names[0]);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.codec, "h264");
  EXPECT_EQ(file.width, 320);
  // It plays for as long as it was watched: at most from the title's change to the end,
  // and most of the second it was watched for; a picture a refresh.
  const double watched_s = std::chrono::duration<double>(stopped - started).count();
  const double plays_s = file.duration_us / 1e6;
  EXPECT_GE(plays_s, kRecordMs / 1000.0 * 0.6) << run->err;
  EXPECT_LE(plays_s, watched_s + 0.5) << run->err;
  EXPECT_GE(file.pictures.size(), static_cast<std::size_t>(plays_s * 20)) << run->err;
}

// Where video recordings are not installed, Ctrl+F6 says what to install in one line and
// the run goes on.
TEST_F(WindowRecordingTest, GivenNoVideoModule_WhenCtrlF6IsPressed_ThenOneLineSaysWhatToInstall) {
  const std::string prefix = MakeTempFolder();
  const std::string program = InstallBuild(prefix);
  ASSERT_TRUE(std::filesystem::remove(InstalledModules(prefix) + "/ziduriz-video.so"));
  std::vector<std::string> environment = x_.Environment();
  environment.push_back("LSAN_OPTIONS=detect_leaks=0");
  RunningProgram running = StartProgram(program, {"--scale", "1", "p"}, folder_, environment);
  const unsigned long window = x_.FindWindow("ziduriz", kWaitMs);
  ASSERT_NE(window, 0u) << "no window titled ziduriz";
  ASSERT_TRUE(WaitForLoopPictures(window, 1)) << "the fade-in never ended";
  // Twice: a recording that could not start is asked for again. The key after them, taken
  // in turn, ends the run as any key does.
  x_.Type(window, {"ctrl+F6", "ctrl+F6", "space"});
  const auto run = running.WaitFor(kWaitMs);
  ASSERT_TRUE(run) << "the run did not end";
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_THAT(run->out, HasSubstr("I hope you enjoyed this program."));
  const std::string line =
      "ziduriz: cannot record: video recordings are not installed: install the package "
      "ziduriz-video\n";
  EXPECT_EQ(run->err, line + line);
  EXPECT_EQ(Recordings(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, WindowRecordingTest,
    ::testing::Values(Row{WayOut::kStopThenKey, "StoppedThenAKey", 0}, Row{WayOut::kKey, "AKey", 0},
                      Row{WayOut::kCtrlC, "CtrlC", 255}, Row{WayOut::kClose, "CloseButton", 255},
                      Row{WayOut::kTerm, "Sigterm", 128 + SIGTERM},
                      Row{WayOut::kHangUp, "Sighup", 128 + SIGHUP}),
    [](const ::testing::TestParamInfo<Row>& param) { return std::string(param.param.what); });

}  // namespace
