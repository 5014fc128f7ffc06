// The GIF recorder: what it writes is what the screen showed, picture by picture and in
// virtual time, and nothing is left under the requested name when a run does not complete.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "host/backends/gif/gif_recorder.h"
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
  explicit PictureLog(std::vector<Shown>& shown, double pass_ms)
      : shown_(shown), pass_ms_(pass_ms) {}
  void SetMode(uint8_t) override {}
  void Wait(const Screen& picture, uint32_t ms, Keyboard&) override { Keep(picture, ms); }
  void Pass(const Screen& picture, Keyboard&) override { Keep(picture, pass_ms_); }
  int Finish(RunEnd) override { return 0; }

 private:
  void Keep(const Screen& picture, double ms) {
    Shown shown{std::vector<uint32_t>(kScreenPixels), ms};
    ConvertScreen(picture, shown.rgb.data());
    shown_.push_back(std::move(shown));
  }
  std::vector<Shown>& shown_;
  double pass_ms_;
};

class GifRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder(); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::vector<std::string> FilesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The whole-run tests' picture, p.dat and p.pal: stripes of see-through colour 0 among 251
  // colours, and a palette without a black entry after the first.
  void WriteStripes() const {
    std::vector<unsigned char> picture(64000), palette(768);
    for (int i = 0; i < 64000; ++i) {
      const bool through = (i % 320 / 8 + i / 320 / 8) % 3 == 0;
      picture[i] = static_cast<unsigned char>(through ? 0 : i % 251 + 1);
    }
    for (int i = 3; i < 768; ++i) palette[i] = static_cast<unsigned char>((i * 11) % 64);
    WriteBytes(folder_ + "/p.dat", picture);
    WriteBytes(folder_ + "/p.pal", palette);
  }
  // The demonstration on p with `backends`, a key at pass `frames`, to its normal end.
  void RunDemo(std::vector<std::unique_ptr<Backend>> backends, uint64_t frames) const {
    StartTestMachine({folder_ + "/p"}, std::move(backends), frames);
    ::testing::internal::CaptureStdout();
    try {
      demo::RunProgram();
    } catch (const ProgramEnded& ended) {
      EXPECT_EQ(ended.status, 0);
    }
    ::testing::internal::GetCapturedStdout();
  }
  std::string folder_;
};

RecordingSetup Recording(const std::string& path, uint32_t passes_per_second,
                         uint32_t threads = 0) {
  RecordingSetup setup;
  setup.path = path;
  setup.passes_per_second = passes_per_second;
  setup.threads = threads;
  return setup;
}

// Ends the recording as the text mode does, and reads it back (empty on a failure).
GifMovie FinishAndRead(GifRecorder& recorder, const std::string& path) {
  recorder.SetMode(kTextMode);
  if (recorder.Finish(RunEnd::kNormal) != 0) return {};
  GifMovie movie = ReadGif(path);
  EXPECT_EQ(movie.error, "");
  return movie;
}

// A screen of one index everywhere but a small block, and registers with one colour each.
struct TestScreen {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kScreenPixels, 1);
  std::vector<uint32_t> colours = std::vector<uint32_t>(256, 0);
  uint64_t version = 1;
  Screen View() const { return Screen{pixels.data(), colours.data(), version}; }
  // Columns 100 to 102 of rows 10 to 13 in `index`.
  void Block(uint8_t index) {
    for (int y = 10; y < 14; ++y) {
      for (int x = 100; x < 103; ++x) pixels[y * 320 + x] = index;
    }
  }
};

TEST_F(GifRecorderTest,
       GivenPicturesOfWaitsAndPasses_WhenRecorded_ThenFramesMergeAndLastTheirTime) {
  const std::string path = folder_ + "/out.gif";
  GifRecorder recorder(Recording(path, 50));
  Keyboard keys;
  TestScreen screen;
  screen.colours[1] = 0x102030;
  recorder.SetMode(kGraphicsMode);
  recorder.Wait(screen.View(), 50, keys);
  screen.version = 2;  // registers rewritten with the same colours: the same picture
  recorder.Wait(screen.View(), 50, keys);
  screen.Block(2);
  screen.colours[2] = 0xFFFFFF;
  recorder.Pass(screen.View(), keys);
  screen.colours[1] = 0x000001;
  recorder.Pass(screen.View(), keys);
  const GifMovie movie = FinishAndRead(recorder, path);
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
  EXPECT_EQ(movie.frames[1].canvas[11 * 320 + 101], 0xFFFFFFu);
  EXPECT_EQ(movie.frames[2].canvas[0], 0x000001u);
  EXPECT_EQ(movie.frames[2].canvas[11 * 320 + 101], 0xFFFFFFu);
  EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"out.gif"}) << "no temporary file is left";
}

// Every pass shows a picture of its own (its number in the colour of index 1). Above 50
// passes a second some would last less than the 2 cs that viewers show: they are merged with
// the ones after them, the later kept, and the total stays exact to the centisecond.
TEST_F(GifRecorderTest,
       GivenPassesOfAnySpeed_WhenRecorded_ThenNoDelayIsUnder2csAndTimeDoesNotDrift) {
  constexpr int kPasses = 300;
  for (const uint32_t speed : {30u, 50u, 60u, 70u, 100u, 1000u}) {
    SCOPED_TRACE(std::to_string(speed) + " passes a second");
    const std::string path = folder_ + "/paced-" + std::to_string(speed) + ".gif";
    GifRecorder recorder(Recording(path, speed));
    Keyboard keys;
    TestScreen screen;
    for (int pass = 0; pass < kPasses; ++pass) {
      screen.colours[1] = static_cast<uint32_t>(pass + 1);
      recorder.Pass(screen.View(), keys);
    }
    const GifMovie movie = FinishAndRead(recorder, path);
    // When pass p ends, on the centisecond grid.
    const auto end_cs = [speed](int p) {
      return ((p + 1) * 200 / static_cast<int>(speed) + 1) / 2;
    };
    int total_cs = 0;
    for (std::size_t i = 0; i < movie.frames.size(); ++i) {
      const GifFrame& frame = movie.frames[i];
      EXPECT_GE(frame.delay_cs, 2) << "frame " << i;
      total_cs += frame.delay_cs;
      // The frame shows the last pass that ended by the frame's end (the last frame, the
      // last pass, which took over the remainder).
      const int pass = static_cast<int>(frame.canvas[0]) - 1;
      if (i + 1 == movie.frames.size()) {
        EXPECT_EQ(pass, kPasses - 1);
      } else {
        EXPECT_EQ(end_cs(pass), total_cs) << "frame " << i << " shows pass " << pass;
        EXPECT_GT(end_cs(pass + 1), total_cs) << "frame " << i << " is not the later picture";
      }
    }
    EXPECT_EQ(total_cs, end_cs(kPasses - 1));
    if (speed <= 50) {
      EXPECT_EQ(movie.frames.size(), static_cast<std::size_t>(kPasses)) << "none merged";
    }
  }
}

// At any size the GIF shows every screen pixel as a block, each screen row and column
// repeated by the whole multiple that fits and once more where the nearest one says; each
// frame still covers just the rectangle that changed, with the frame's 256 colours.
TEST_F(GifRecorderTest, GivenALargerSize_WhenRecorded_ThenPixelsAreRepeatedAndRectanglesScaled) {
  const std::string path = folder_ + "/big.gif";
  RecordingSetup setup = Recording(path, 50);
  setup.size = {640, 480};
  GifRecorder recorder(setup);
  Keyboard keys;
  TestScreen screen;
  for (int i = 0; i < kScreenPixels; ++i)
    screen.pixels[i] = static_cast<uint8_t>(i % 320 + i / 320);
  for (int i = 0; i < 256; ++i) screen.colours[i] = static_cast<uint32_t>(i * 0x010203) & 0xFFFFFF;
  recorder.Pass(screen.View(), keys);
  screen.Block(7);
  recorder.Pass(screen.View(), keys);
  const GifMovie movie = FinishAndRead(recorder, path);
  ASSERT_EQ(movie.width, 640);
  ASSERT_EQ(movie.height, 480);
  ASSERT_EQ(movie.frames.size(), 2u);
  std::vector<uint32_t> rgb(kScreenPixels);
  ConvertScreen(screen.View(), rgb.data());
  // Each GIF pixel is the screen pixel under its centre; rows come twice or three times.
  std::vector<int> repeats(200, 0);
  for (int y = 0; y < 480; ++y) {
    const int screen_y = (2 * y + 1) * 200 / 960;
    ++repeats[static_cast<std::size_t>(screen_y)];
    for (int x = 0; x < 640; ++x) {
      ASSERT_EQ(movie.frames[1].canvas[static_cast<std::size_t>(y) * 640 + x],
                rgb[static_cast<std::size_t>(screen_y) * 320 + x / 2])
          << x << "," << y;
    }
  }
  for (const int count : repeats) EXPECT_TRUE(count == 2 || count == 3) << count;
  const GifFrame& changed = movie.frames[1];
  EXPECT_TRUE(changed.local_table_256);
  EXPECT_EQ(changed.left, 200);
  EXPECT_EQ(changed.width, 6);
  // Screen rows 10 to 13 begin at GIF row 24 and end before row 34.
  EXPECT_EQ(changed.top, 24);
  EXPECT_EQ(changed.height, 10);
}

// The break key, a signal or an error stop: what was shown until then is kept. Destroyed
// without a Finish (the program crashed), nothing is left.
TEST_F(GifRecorderTest, GivenARunCutShort_WhenFinished_ThenTheFileKeepsWhatWasShown) {
  {
    GifRecorder recorder(Recording(folder_ + "/cut.gif", 50));
    Keyboard keys;
    TestScreen screen;
    recorder.Pass(screen.View(), keys);
    screen.colours[2] = 0xFF0000;
    screen.Block(2);
    recorder.Pass(screen.View(), keys);
    EXPECT_EQ(recorder.Finish(RunEnd::kCutShort), 0);
  }
  {
    GifRecorder recorder(Recording(folder_ + "/dropped.gif", 50));
    Keyboard keys;
    TestScreen screen;
    recorder.Pass(screen.View(), keys);
  }
  const GifMovie movie = ReadGif(folder_ + "/cut.gif");
  EXPECT_EQ(movie.error, "");
  ASSERT_EQ(movie.frames.size(), 2u);
  EXPECT_EQ(movie.frames[0].delay_cs, 2);
  EXPECT_EQ(movie.frames[1].delay_cs, 2);
  EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"cut.gif"});
}

TEST_F(GifRecorderTest, GivenAFolderThatDoesNotExist_WhenRecording_ThenItCannotBeCreated) {
  try {
    GifRecorder recorder(Recording(folder_ + "/no/such/folder/out.gif", 50));
    FAIL() << "the recorder was made";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.status(), 73);
    EXPECT_NE(std::string(error.what()).find("out.gif"), std::string::npos);
  }
}

// The whole demonstration, recorded: every frame of the GIF is the picture the screen
// showed, merged where consecutive pictures were equal, lasting their virtual time.
TEST_F(GifRecorderTest, GivenAWholeRun_WhenRecorded_ThenEveryFrameIsWhatTheScreenShowed) {
  WriteStripes();
  const std::string path = folder_ + "/run.gif";

  std::vector<PictureLog::Shown> shown;
  std::vector<std::unique_ptr<Backend>> backends;
  backends.push_back(std::make_unique<PictureLog>(shown, 20.0));
  backends.push_back(std::make_unique<GifRecorder>(Recording(path, 50)));
  RunDemo(std::move(backends), 40);

  // Merge equal neighbours, then cut the time on a centisecond grid.
  std::vector<std::pair<std::vector<uint32_t>, int>> expected;
  double start_ms = 0, now_ms = 0;
  std::vector<uint32_t> current;
  auto close_picture = [&] {
    const int cs = static_cast<int>(now_ms / 10 + 0.5) - static_cast<int>(start_ms / 10 + 0.5);
    if (!current.empty() && cs > 0) expected.emplace_back(current, cs);
    start_ms = now_ms;
  };
  for (const auto& picture_shown : shown) {
    if (picture_shown.rgb != current) {
      close_picture();
      current = picture_shown.rgb;
    }
    now_ms += picture_shown.ms;
  }
  close_picture();

  const GifMovie movie = ReadGif(path);
  ASSERT_EQ(movie.error, "");
  ASSERT_EQ(movie.frames.size(), expected.size());
  EXPECT_EQ(shown.size(), 63u + 40u + 63u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(movie.frames[i].canvas, expected[i].first) << "frame " << i;
    ASSERT_EQ(movie.frames[i].delay_cs, expected[i].second) << "frame " << i;
  }
}

// The frames' LZW runs on worker threads; the file is byte for byte what the recorder wrote
// when one thread did everything (the hash of that file, made before the threads came).
TEST_F(GifRecorderTest, GivenAnyNumberOfThreads_WhenARunIsRecorded_ThenTheFileIsTheSameAsBefore) {
  WriteStripes();
  for (const uint32_t threads : {1u, 3u, 8u}) {
    const std::string path = folder_ + "/run" + std::to_string(threads) + ".gif";
    std::vector<std::unique_ptr<Backend>> backends;
    auto recorder = std::make_unique<GifRecorder>(Recording(path, 50, threads));
    EXPECT_EQ(recorder->CompressionThreads(), threads);
    backends.push_back(std::move(recorder));
    RunDemo(std::move(backends), 40);
    const std::vector<unsigned char> file = ReadBytes(path);
    EXPECT_EQ(file.size(), 4605703u) << threads << " threads";
    EXPECT_EQ(Fnv1a(file.data(), file.size()), 0x36657fbb8f6d5cc5u) << threads << " threads";
  }
}

// A display that runs out of memory at its fifth pass, as a window might while drawing.
class StarvedBackend final : public Backend {
 public:
  void SetMode(uint8_t) override {}
  void Wait(const Screen&, uint32_t, Keyboard&) override {}
  void Pass(const Screen&, Keyboard&) override {
    if (++passes_ == 5) throw std::bad_alloc();
  }
  int Finish(RunEnd) override { return 0; }

 private:
  int passes_ = 0;
};

TEST_F(GifRecorderTest, GivenMemoryRunningOut_WhenARunRecords_ThenItEndsWith71AndLeavesNothing) {
  std::vector<unsigned char> picture(64000, 3), palette(768, 20);
  WriteBytes(folder_ + "/p.dat", picture);
  WriteBytes(folder_ + "/p.pal", palette);
  std::vector<std::unique_ptr<Backend>> backends;
  backends.push_back(std::make_unique<StarvedBackend>());
  backends.push_back(std::make_unique<GifRecorder>(Recording(folder_ + "/run.gif", 50)));
  StartTestMachine({folder_ + "/p"}, std::move(backends));
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    demo::RunProgram();
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ziduriz: out of memory\n");
  EXPECT_EQ(status, 71);
  EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"p.dat", "p.pal"}));
}

}  // namespace
