// The GIF recorder: what it writes is what the screen showed, picture by picture and in
// virtual time, and nothing is left under the requested name when a run does not complete.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "host/backends/recorder/recorder.h"
#include "host/host.h"
#include "host/present.h"
#include "tests/support/gif_reader.h"
#include "tests/support/run_program.h"
#include "tests/support/test_backend.h"

namespace {

// Keeps every picture the host shows, with how long it stood in milliseconds.
class PictureLog final : public Backend {
 public:
  struct Shown {
    std::vector<uint32_t> rgb;
    double ms;
  };
  // The list belongs to the test and is filled by reference, since the log itself is handed to the
  // machine as a unique_ptr. It must outlive the log.
  explicit PictureLog(std::vector<Shown>& shown, double pass_ms)
      : shown_(shown), pass_ms_(pass_ms) {}
  void SetMode(uint8_t) override {}
  void Wait(const Screen& picture, uint32_t ms, Keyboard&) override { Keep(picture, ms); }
  // A pass carries no length of its own, so it is logged with the fixed one given at construction.
  void Pass(const Screen& picture, Keyboard&) override { Keep(picture, pass_ms_); }
  bool Finish(bool) override { return true; }

 private:
  // Converts to RGB at once: a Screen holds only pointers, and the pixels and colours behind them
  // change with the next picture.
  void Keep(const Screen& picture, double ms) {
    Shown shown{std::vector<uint32_t>(kScreenPixels), ms};
    ConvertScreen(picture, shown.rgb.data());
    shown_.push_back(std::move(shown));
  }
  std::vector<Shown>& shown_;
  double pass_ms_;
};

class RecorderTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder, which is what lets FilesInFolder be compared with an exact
  // list.
  void SetUp() override { folder_ = MakeTempFolder(); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::vector<std::string> FilesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before a test compares them.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string folder_;
};

RecordingSetup Recording(const std::string& path, uint32_t passes_per_second) {
  RecordingSetup setup;
  setup.path = path;
  setup.passes_per_second = passes_per_second;
  return setup;
}

// A screen of one index everywhere but a small block, and registers with one colour each.
struct TestScreen {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kScreenPixels, 1);
  std::vector<uint32_t> colours = std::vector<uint32_t>(256, 0);
  uint64_t version = 1;
  // The view points into this object's vectors, so later edits show through without a copy. The
  // tests also change colours while leaving the version alone, and still expect a new frame.
  Screen View() const { return Screen{pixels.data(), colours.data(), version}; }
};

// Two waits of 50 ms with equal pictures make one frame of 10 cs. Each pass at 50 a second lasts
// 20 ms, so the two different pictures after them get 2 cs each: three frames from four calls.
TEST_F(RecorderTest, GivenPicturesOfWaitsAndPasses_WhenRecorded_ThenFramesMergeAndLastTheirTime) {
  const std::string path = folder_ + "/out.gif";
  Recorder recorder(Recording(path, 50));
  Keyboard keys;
  TestScreen screen;
  screen.colours[1] = 0x102030;
  recorder.SetMode(kGraphicsMode);
  recorder.Wait(screen.View(), 50, keys);
  screen.version = 2;  // registers rewritten with the same colours: the same picture
  recorder.Wait(screen.View(), 50, keys);
  // The block covers columns 100 to 102 and rows 10 to 13, hence the expected rectangle of left
  // 100, top 10, width 3, height 4.
  for (int y = 10; y < 14; ++y) {
    for (int x = 100; x < 103; ++x) screen.pixels[y * 320 + x] = 2;
  }
  screen.colours[2] = 0xFFFFFF;
  recorder.Pass(screen.View(), keys);
  // Only a colour register changes here and no pixel does, yet the picture differs wherever index
  // 1 is shown, so it must become a frame of its own.
  screen.colours[1] = 0x000001;
  recorder.Pass(screen.View(), keys);
  recorder.SetMode(kTextMode);
  ASSERT_TRUE(recorder.Finish(true));

  const GifMovie movie = ReadGif(path);
  ASSERT_EQ(movie.error, "");
  EXPECT_EQ(movie.width, 320);
  EXPECT_EQ(movie.height, 200);
  EXPECT_TRUE(movie.loops);
  ASSERT_EQ(movie.frames.size(), 3u);
  EXPECT_EQ(movie.frames[0].delay_cs, 10);
  EXPECT_EQ(movie.frames[1].delay_cs, 2);
  EXPECT_EQ(movie.frames[2].delay_cs, 2);
  for (const auto& frame : movie.frames) EXPECT_TRUE(frame.local_table_256);
  // Only the block changed from the first picture to the second.
  EXPECT_EQ((std::vector<int>{movie.frames[1].left, movie.frames[1].top, movie.frames[1].width,
                              movie.frames[1].height}),
            (std::vector<int>{100, 10, 3, 4}));
  EXPECT_EQ(movie.frames[0].canvas[0], 0x102030u);
  // Row 11, column 101 lies inside the block. It is looked at again in the third frame, where it
  // must still be white although the colour around it changed.
  EXPECT_EQ(movie.frames[1].canvas[11 * 320 + 101], 0xFFFFFFu);
  EXPECT_EQ(movie.frames[2].canvas[0], 0x000001u);
  EXPECT_EQ(movie.frames[2].canvas[11 * 320 + 101], 0xFFFFFFu);
  EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"out.gif"}) << "no temporary file is left";
}

// A pass lasts 3.33 cs at 30 a second and 0.1 cs at 1,000. Rounding each pass by itself would give
// 900 cs and 0 cs in total instead of 1,000 and 30, so the rounding must follow the running time.
TEST_F(RecorderTest, GivenPassesThatDoNotFitCentiseconds_WhenRecorded_ThenTimeDoesNotDrift) {
  for (const uint32_t speed : {30u, 1000u}) {
    const std::string path = folder_ + "/paced-" + std::to_string(speed) + ".gif";
    Recorder recorder(Recording(path, speed));
    Keyboard keys;
    TestScreen screen;
    for (int pass = 0; pass < 300; ++pass) {
      // A new colour for each pass keeps neighbours different, so that no frames are merged and
      // the frame count can be checked.
      screen.colours[1] = static_cast<uint32_t>(pass + 1);
      recorder.Pass(screen.View(), keys);
    }
    recorder.SetMode(kTextMode);
    ASSERT_TRUE(recorder.Finish(true));
    const GifMovie movie = ReadGif(path);
    int total_cs = 0;
    for (const auto& frame : movie.frames) {
      total_cs += frame.delay_cs;
      // A picture too short for the grid must be left out, not written with a delay of 0.
      EXPECT_GE(frame.delay_cs, 1);
    }
    // 300 passes last 300 * 100 / 30 = 1,000 cs at the first speed and 300 * 100 / 1,000 = 30 cs
    // at the second.
    EXPECT_EQ(total_cs, static_cast<int>(300 * 100 / speed)) << speed;
    // At 1,000 passes a second only every tenth picture lasts long enough to be kept.
    EXPECT_EQ(movie.frames.size(), speed == 30 ? 300u : 30u) << speed;
  }
}

TEST_F(RecorderTest, GivenARunThatDoesNotComplete_WhenFinished_ThenNoFileIsLeft) {
  {
    Recorder recorder(Recording(folder_ + "/broken.gif", 50));
    Keyboard keys;
    TestScreen screen;
    recorder.Pass(screen.View(), keys);
    // Finish returns true here too: dropping the file of an incomplete run does not count as a
    // failure of the recorder.
    EXPECT_TRUE(recorder.Finish(false));
  }
  {
    // Here the destructor alone has to clean up. The inner block ends before the folder is listed,
    // so it has already run by then.
    Recorder recorder(Recording(folder_ + "/dropped.gif", 50));  // destroyed without Finish
  }
  EXPECT_TRUE(FilesInFolder().empty());
}

TEST_F(RecorderTest, GivenAFolderThatDoesNotExist_WhenRecording_ThenItCannotBeCreated) {
  try {
    // The error must come from the constructor, before any picture is shown. If none is thrown,
    // FAIL ends the test on the next line.
    Recorder recorder(Recording(folder_ + "/no/such/folder/out.gif", 50));
    FAIL() << "the recorder was made";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.status(), 73);
    // The message has to name the file that could not be made.
    EXPECT_NE(std::string(error.what()).find("out.gif"), std::string::npos);
  }
}

// The whole demonstration, recorded: every frame of the GIF is the picture the screen
// showed, merged where consecutive pictures were equal, lasting their virtual time.
TEST_F(RecorderTest, GivenAWholeRun_WhenRecorded_ThenEveryFrameIsWhatTheScreenShowed) {
  std::vector<unsigned char> picture(64000), palette(768);
  // Blocks of 8 by 8 pixels, of which each third one along a row or column is index 0. The others
  // hold i % 251 + 1, which is 1 to 251 and so never 0: pixel 0 gets 0, pixel 8 gets 9.
  for (int i = 0; i < 64000; ++i)
    picture[i] = static_cast<unsigned char>((i % 320 / 8 + i / 320 / 8) % 3 == 0 ? 0 : i % 251 + 1);
  // Starting at 3 leaves the first colour black, and % 64 keeps each component within 0 to 63:
  // byte 3 is 33, byte 6 is 66 % 64 = 2.
  for (int i = 3; i < 768; ++i) palette[i] = static_cast<unsigned char>((i * 11) % 64);
  WriteBytes(folder_ + "/p.dat", picture);
  WriteBytes(folder_ + "/p.pal", palette);
  const std::string path = folder_ + "/run.gif";

  std::vector<PictureLog::Shown> shown;
  std::vector<std::unique_ptr<Backend>> backends;
  // 20 ms is one pass at the 50 a second given to the recorder below. The two must agree, or the
  // expected delays would be wrong.
  backends.push_back(std::make_unique<PictureLog>(shown, 20.0));
  backends.push_back(std::make_unique<Recorder>(Recording(path, 50)));
  StartTestMachine({folder_ + "/p"}, std::move(backends), 40);
  ::testing::internal::CaptureStdout();
  // The program may return or end by throwing ProgramEnded; both are accepted, the second only
  // with status 0.
  try {
    demo::RunProgram();
  } catch (const ProgramEnded& ended) {
    EXPECT_EQ(ended.status, 0);
  }
  ::testing::internal::GetCapturedStdout();

  // Merge equal neighbours, then cut the time on a centisecond grid.
  std::vector<std::pair<std::vector<uint32_t>, int>> expected;
  double start_ms = 0, now_ms = 0;
  std::vector<uint32_t> current;
  // Both ends are rounded on the absolute time and then subtracted, so rounding errors do not add
  // up. A first picture of 4 ms runs from 0 to 0 cs and is dropped, and the next one then starts
  // at 0 cs. The empty check skips the call made before the first picture.
  auto close_picture = [&] {
    const int cs = static_cast<int>(now_ms / 10 + 0.5) - static_cast<int>(start_ms / 10 + 0.5);
    if (!current.empty() && cs > 0) expected.emplace_back(current, cs);
    start_ms = now_ms;
  };
  for (const auto& picture_shown : shown) {
    // The old picture is closed before the new one's time is added, so now_ms is exactly the
    // moment of the change.
    if (picture_shown.rgb != current) {
      close_picture();
      current = picture_shown.rgb;
    }
    now_ms += picture_shown.ms;
  }
  // The loop closes a picture only when another follows, so the last one is closed here.
  close_picture();

  const GifMovie movie = ReadGif(path);
  ASSERT_EQ(movie.error, "");
  ASSERT_EQ(movie.frames.size(), expected.size());
  // The middle 40 is the number given to StartTestMachine. The count is of pictures before
  // merging, so it can exceed the number of frames.
  EXPECT_EQ(shown.size(), 63u + 40u + 63u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(movie.frames[i].canvas, expected[i].first) << "frame " << i;
    ASSERT_EQ(movie.frames[i].delay_cs, expected[i].second) << "frame " << i;
  }
}

// A display that runs out of memory at its fifth pass, as a window might while drawing.
class StarvedBackend final : public Backend {
 public:
  void SetMode(uint8_t) override {}
  void Wait(const Screen&, uint32_t, Keyboard&) override {}
  void Pass(const Screen&, Keyboard&) override {
    // Throws at the fifth pass only; the count goes on, so later passes would succeed.
    if (++passes_ == 5) throw std::bad_alloc();
  }
  bool Finish(bool) override { return true; }

 private:
  int passes_ = 0;
};

TEST_F(RecorderTest, GivenMemoryRunningOut_WhenARunRecords_ThenItEndsWith71AndLeavesNothing) {
  std::vector<unsigned char> picture(64000, 3), palette(768, 20);
  WriteBytes(folder_ + "/p.dat", picture);
  WriteBytes(folder_ + "/p.pal", palette);
  std::vector<std::unique_ptr<Backend>> backends;
  backends.push_back(std::make_unique<StarvedBackend>());
  backends.push_back(std::make_unique<Recorder>(Recording(folder_ + "/run.gif", 50)));
  StartTestMachine({folder_ + "/p"}, std::move(backends));
  ::testing::internal::CaptureStderr();
  // Stays -1 if the run returns without throwing ProgramEnded, which then fails the status check.
  int status = -1;
  try {
    demo::RunProgram();
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ziduriz: out of memory\n");
  EXPECT_EQ(status, 71);
  // Just the two input files remain: neither run.gif nor a temporary file beside it.
  EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"p.dat", "p.pal"}));
}

}  // namespace
