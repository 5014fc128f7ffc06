// The video recordings, decoded again with the same libraries and held against what the
// screen showed: the lossless file picture by picture exact, H.264 and VP9 within the stated
// PSNR, every picture at its emulated time; streams to standard output; what a user cannot
// record, and the recordings that a window's key starts and stops. The runs are short, and
// the lossy codecs use their fastest settings, so that the tests take seconds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "host/backends/video/video.h"
#include "host/backends/video/video_scale.h"
#include "host/clock.h"
#include "host/host.h"
#include "host/present.h"
#include "tests/support/handshake.h"
#include "tests/support/run_program.h"
#include "tests/support/test_backend.h"
#include "tests/support/video_reader.h"

namespace {

using ::testing::HasSubstr;

const std::string kProgram = ZIDURIZ_PROGRAM;
const std::string kClosingLines =
    "\nI hope you enjoyed this program.  You can reach me at:\n" ZIDURIZ_CONTACT_EMAIL
    "\n" ZIDURIZ_CONTACT_WEB "\n\n";
constexpr uint32_t kSpeed = 50;
constexpr int kPasses = 30;

// Every picture the host shows that differs from the one before, with when it began in
// units of 1 / (kSpeed x 1000) s: a pass lasts 1,000 units, a millisecond kSpeed.
class PictureLog final : public Backend {
 public:
  struct Shown {
    std::vector<uint32_t> rgb;
    uint64_t start;
  };
  explicit PictureLog(std::vector<Shown>& shown) : shown_(shown) {}
  void SetMode(uint8_t) override {}
  void Wait(const Screen& picture, uint32_t ms, Keyboard&) override {
    Keep(picture);
    now_ += ms * kSpeed;
  }
  void Pass(const Screen& picture, Keyboard&) override {
    Keep(picture);
    now_ += 1000;
  }
  int Finish(RunEnd) override {
    end_ = now_;
    return 0;
  }
  static uint64_t end_;

 private:
  void Keep(const Screen& picture) {
    std::vector<uint32_t> rgb(kScreenPixels);
    ConvertScreen(picture, rgb.data());
    if (!shown_.empty() && shown_.back().rgb == rgb) return;
    shown_.push_back({std::move(rgb), now_});
  }
  std::vector<Shown>& shown_;
  uint64_t now_ = 0;
};
uint64_t PictureLog::end_ = 0;

// Hands the passes from `first` (counted from 1) on, `count` of them, to its backends, and
// nothing else but the end: a stretch out of the middle of a run.
class Slice final : public Backend {
 public:
  Slice(std::vector<std::unique_ptr<Backend>> backends, int first, int count, int step = 1)
      : backends_(std::move(backends)),
        first_(first),
        last_(first + (count - 1) * step),
        step_(step) {}
  void SetMode(uint8_t) override {}
  void Wait(const Screen&, uint32_t, Keyboard&) override {}
  void Pass(const Screen& shown, Keyboard& keys) override {
    ++passes_;
    if (passes_ < first_ || passes_ > last_ || (passes_ - first_) % step_ != 0) return;
    for (auto& backend : backends_) backend->Pass(shown, keys);
    if (passes_ == last_) {
      for (auto& backend : backends_) backend->SetMode(kTextMode);
    }
  }
  int Finish(RunEnd end) override {
    int status = 0;
    for (auto& backend : backends_) {
      const int finished = backend->Finish(end);
      if (status == 0) status = finished;
    }
    return status;
  }

 private:
  std::vector<std::unique_ptr<Backend>> backends_;
  int first_, last_, step_;
  int passes_ = 0;
};

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    // A picture whose neighbouring pixels differ, and a palette without black: hard for a
    // codec, and every fade step a picture of its own.
    std::vector<unsigned char> picture(64000), palette(768);
    for (int i = 0; i < 64000; ++i)
      picture[i] =
          static_cast<unsigned char>((i % 320 / 8 + i / 320 / 8) % 3 == 0 ? 0 : i % 251 + 1);
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<unsigned char>(8 + (i * 11) % 56);
    WriteBytes(folder_ + "/p.dat", picture);
    WriteBytes(folder_ + "/p.pal", palette);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The demonstration on the test picture for kPasses passes, recorded by `recorder`; what
  // the screen showed. Or, from pass `from` on, every `step`-th of the bundled picture's
  // passes, kPasses of them.
  std::vector<PictureLog::Shown> RecordRun(const RecordingSetup& setup, int from = 0,
                                           int step = 1) {
    std::vector<PictureLog::Shown> shown;
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::make_unique<PictureLog>(shown));
    backends.push_back(std::make_unique<VideoRecorder>(setup));
    if (from == 0) {
      StartTestMachine({folder_ + "/p"}, std::move(backends), kPasses);
    } else {
      std::vector<std::unique_ptr<Backend>> slice;
      slice.push_back(std::make_unique<Slice>(std::move(backends), from, kPasses, step));
      StartTestMachine({ZIDURIZ_SOURCE_DIR "/data/ziduriz"}, std::move(slice),
                       static_cast<uint64_t>(from + kPasses * step));
    }
    ::testing::internal::CaptureStdout();
    try {
      demo::RunProgram();
    } catch (const ProgramEnded& ended) {
      EXPECT_EQ(ended.status, 0);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kClosingLines);
    return shown;
  }

  RecordingSetup Setup(const std::string& name, RecordFormat format, RecordSize size = {}) {
    RecordingSetup setup;
    setup.path = folder_ + "/" + name;
    setup.format = format;
    setup.size = size;
    setup.passes_per_second = kSpeed;
    setup.fast_encoder = true;
    return setup;
  }

  std::string folder_;
};

std::vector<std::vector<uint32_t>> ScaledPictures(const std::vector<PictureLog::Shown>& shown,
                                                  RecordSize size) {
  AreaScaler scaler({kScreenWidth, kScreenHeight}, size);
  std::vector<std::vector<uint32_t>> pictures;
  for (const auto& picture : shown) {
    pictures.emplace_back(std::size_t{size.width} * size.height);
    scaler.Scale(picture.rgb.data(), pictures.back().data());
  }
  return pictures;
}

// Each picture starts at its emulated time: exactly where the file's clock can say it (MP4),
// within half a millisecond where it counts in milliseconds (WebM, Matroska).
void ExpectEmulatedTimes(const VideoFile& file, const std::vector<int64_t>& pts,
                         const std::vector<PictureLog::Shown>& shown) {
  ASSERT_EQ(pts.size(), shown.size());
  const bool exact = file.time_base_den % 1000 != 0 || file.time_base_den > 1000;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // pts x num / den seconds against start / (kSpeed x 1000) seconds.
    const int64_t got = pts[i] * file.time_base_num * kSpeed * 1000;
    const auto expected = static_cast<int64_t>(shown[i].start) * file.time_base_den;
    if (exact) {
      ASSERT_EQ(got, expected) << "picture " << i;
    } else {
      ASSERT_LE(std::abs(got - expected), int64_t{file.time_base_den} * kSpeed / 2) << i;
    }
  }
  // The last picture lasts until the text screen.
  const double end_s = static_cast<double>(PictureLog::end_) / (kSpeed * 1000);
  EXPECT_NEAR(file.duration_us / 1e6, end_s, 0.001);
}

TEST_F(VideoTest, GivenALosslessRecording_WhenDecoded_ThenEveryPictureIsExactAndOnTime) {
  for (const RecordSize size : {RecordSize{320, 200}, RecordSize{640, 480}}) {
    SCOPED_TRACE(RecordSizeText(size));
    const std::string name = "run-" + RecordSizeText(size) + ".mkv";
    const std::vector<PictureLog::Shown> shown = RecordRun(Setup(name, RecordFormat::kMkv, size));
    const VideoFile file = ReadVideo(folder_ + "/" + name);
    ASSERT_EQ(file.error, "");
    EXPECT_EQ(file.codec, "ffv1");
    EXPECT_EQ(file.pixel_format, "bgr0");
    EXPECT_EQ(file.width, static_cast<int>(size.width));
    EXPECT_EQ(file.height, static_cast<int>(size.height));
    ASSERT_EQ(file.pictures.size(), shown.size());
    // 63 fade-in steps, the passes, 63 fade-out steps: only the first black ones are one.
    EXPECT_GE(shown.size(), static_cast<std::size_t>(kPasses + 63));
    const auto expected = ScaledPictures(shown, size);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (size == RecordSize{320, 200}) {
        ASSERT_EQ(file.pictures[i].rgb, shown[i].rgb) << "picture " << i;
      }
      ASSERT_EQ(file.pictures[i].rgb, expected[i]) << "picture " << i;
    }
    std::vector<int64_t> pts;
    for (const VideoPicture& picture : file.pictures) pts.push_back(picture.pts);
    ExpectEmulatedTimes(file, pts, shown);
  }
}

// The demonstration's own picture at the default size and quality (with the fastest encoder
// settings), against the screen scaled to 1600 x 1200: every 20th pass of a 600-pass run,
// for its easy start (a large texture) and its hard end (fine detail) alike. H.264 keeps
// its colour at half the size, which the picture's sharp colour edges lose to: its PSNR is
// in Y'CbCr (the three planes at full size, as video tools give it). VP9 keeps every
// pixel's colour: its PSNR is in RGB. Measured here: 37.1 and 35.5 dB.
TEST_F(VideoTest, GivenTheLossyDefaults_WhenDecoded_ThenThePicturesAreWithin35dBAndOnTime) {
  const struct {
    RecordFormat format;
    const char* codec;
    const char* pixels;
    const char* profile;
    bool in_rgb;
  } rows[] = {{RecordFormat::kMp4, "h264", "yuv420p", "High", false},
              {RecordFormat::kWebm, "vp9", "yuv444p", "Profile 1", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(RecordFormatName(row.format));
    const std::string name = std::string("run.") + RecordFormatName(row.format);
    const std::vector<PictureLog::Shown> shown = RecordRun(Setup(name, row.format), 10, 20);
    // Picture by picture as they are decoded: a file's worth at this size would not fit.
    AreaScaler scaler({kScreenWidth, kScreenHeight}, {1600, 1200});
    std::vector<uint32_t> expected(1600 * 1200);
    Psnr psnr;
    std::size_t index = 0;
    std::vector<int64_t> pts;
    const VideoFile file = ReadVideo(folder_ + "/" + name, [&](const VideoPicture& picture) {
      pts.push_back(picture.pts);
      if (index >= shown.size()) return;
      scaler.Scale(shown[index].rgb.data(), expected.data());
      if (row.in_rgb) {
        psnr.Add(picture.rgb, expected);
      } else {
        psnr.Add(picture.yuv, YuvOf(expected, 1600, 1200));
      }
      ++index;
    });
    ASSERT_EQ(file.error, "");
    EXPECT_EQ(file.codec, row.codec);
    EXPECT_EQ(file.pixel_format, row.pixels);
    EXPECT_EQ(file.colour_space, "smpte170m");
    EXPECT_EQ(file.colour_range, "tv");
    EXPECT_EQ(file.colour_transfer, "iec61966-2-1");
    EXPECT_EQ(file.width, 1600);
    EXPECT_EQ(file.height, 1200);
    ExpectEmulatedTimes(file, pts, shown);
    std::printf("%s: %.2f dB\n", RecordFormatName(row.format), psnr.Db());
    EXPECT_GE(psnr.Db(), 35.0);
  }
}

TEST_F(VideoTest,
       GivenAnEncoderTheLibrariesLack_WhenRecording_ThenItIsUnavailableAndNothingIsWritten) {
  RecordingSetup missing = Setup("x.mp4", RecordFormat::kMp4);
  missing.encoder = "no-such-encoder";
  const struct {
    RecordingSetup setup;
    int status;
    const char* says;
  } rows[] = {{missing, 69, "no no-such-encoder encoder"},
              {Setup("odd.mp4", RecordFormat::kMp4, {321, 241}), 64, "even"}};
  for (const auto& row : rows) {
    try {
      VideoRecorder recorder(row.setup);
      ADD_FAILURE() << "the recorder was made: " << row.says;
    } catch (const BackendError& error) {
      EXPECT_EQ(error.status(), row.status);
      EXPECT_THAT(error.what(), HasSubstr(row.says));
    }
  }
  EXPECT_EQ(Listing(), (std::set<std::string>{"p.dat", "p.pal"}));
}

// --- The program --------------------------------------------------------------------------

TEST_F(VideoTest, GivenRecordingsToStandardOutput_WhenRun_ThenTheStreamDecodesAndTheLinesGoApart) {
  for (const char* format : {"mp4", "webm", "mkv", "gif"}) {
    SCOPED_TRACE(format);
    // Standard output a named pipe, which cannot seek, read as it comes.
    const std::string fifo = folder_ + "/stream.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<unsigned char> received;
    std::thread reader([&] { received = ReadBytes(fifo); });
    const ProgramRun run = RunProgram(kProgram,
                                      {"--display", "none", "--frames", "5", "--record", "-",
                                       "--record-format", format, "--record-size", "320x240", "p"},
                                      folder_, {}, "exec >" + ShellQuote(fifo));
    reader.join();
    std::filesystem::remove(fifo);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, kClosingLines) << "the closing lines go to standard error";
    const std::string out = folder_ + "/stream." + format;
    WriteBytes(out, received);
    if (std::string(format) == "gif") continue;
    if (std::string(format) == "mp4") {
      const std::string head(received.begin(),
                             received.begin() + std::min<std::size_t>(received.size(), 4096));
      EXPECT_NE(head.find("moof"), std::string::npos) << "fragmented, for a stream";
    }
    const VideoFile file = ReadVideo(out);
    ASSERT_EQ(file.error, "");
    EXPECT_EQ(file.width, 320);
    EXPECT_GE(file.pictures.size(), 5u + 63u);
  }
}

// A run cut short by the break key, SIGTERM or SIGHUP keeps its video until then as a whole
// file: each picture at its emulated time, a fade step every 50 ms for the fade-in's 3.15 s,
// then a pass every 1/50 s.
TEST_F(VideoTest, GivenEachWayARunIsCutShort_WhenRecordingAVideo_ThenTheFileIsKeptWhole) {
  for (const char* format : {"mp4", "mkv"}) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(format) + ", " + strsignal(signal_number));
      const std::string name = std::string("cut.") + format;
      const ProgramRun run =
          RunProgramAndSignal(kProgram,
                              {"--display", "none", "--frames", "100000", "--record", name,
                               "--record-size", "320x240", "p"},
                              folder_, signal_number,
                              [this](pid_t pid) { return WritingAnOutputIn(pid, folder_, 1000); });
      EXPECT_EQ(run.status, signal_number == SIGINT ? 255 : 128 + signal_number) << run.err;
      const VideoFile file = ReadVideo(folder_ + "/" + name);
      ASSERT_EQ(file.error, "");
      // The fade's steps are 50 ms (equal ones merged); the first pass comes at 3.15 s, where
      // the signal did not come before.
      bool passes = false;
      for (std::size_t i = 1; i < file.pictures.size(); ++i) {
        const double start = file.Seconds(file.pictures[i].pts);
        const double step = start - file.Seconds(file.pictures[i - 1].pts);
        if (passes) {
          ASSERT_NEAR(step, 0.02, 1e-3) << "picture " << i << ", a pass";
        } else {
          ASSERT_NEAR(std::remainder(step, 0.05), 0.0, 1e-3) << "picture " << i << ", a fade step";
        }
        if (std::abs(start - 3.15) < 1e-3) passes = true;
      }
      std::filesystem::remove(folder_ + "/" + name);
    }
  }
}

// A reader that goes away (a player closed) leaves a recording nowhere to go: the run ends
// at once, as any program writing to a closed pipe does, instead of going on unseen.
TEST_F(VideoTest, GivenAStreamWhoseReaderGoes_WhenRecording_ThenTheRunEndsWith74) {
  for (const char* format : {"mp4", "gif"}) {
    SCOPED_TRACE(format);
    const std::string fifo = folder_ + "/closed.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {
      const int fd = ::open(fifo.c_str(), O_RDONLY);
      char bytes[4096];
      EXPECT_GT(::read(fd, bytes, sizeof bytes), 0);
      ::close(fd);
    });
    RunningProgram program =
        StartProgram(kProgram,
                     {"--display", "none", "--record", "-", "--record-format", format,
                      "--record-size", "320x240", "p"},  // no --frames: nothing else would end it
                     folder_, {}, "exec >" + ShellQuote(fifo));
    const auto run = program.WaitFor(30'000);
    reader.join();
    std::filesystem::remove(fifo);
    ASSERT_TRUE(run) << "the run went on";
    EXPECT_EQ(run->status, 74);
    EXPECT_THAT(run->err, HasSubstr("cannot write '-': Broken pipe"));
  }
}

TEST_F(VideoTest, GivenWhatCannotBeRecorded_WhenRun_ThenOneLineAndTheStatusAndNothingWritten) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string says;
  } rows[] = {
      {{"--record", "demo.avi"}, 64, "cannot tell the format of the recording 'demo.avi'"},
      {{"--record", "odd.mp4", "--record-size", "321x241"}, 64, "width and height are even"},
      {{"--record", "-", "--record-format", "mp4", "--display", "terminal"},
       64,
       "would both write to standard output"},
      {{"--record", "x.mkv", "--record-quality", "high"}, 64, "lossless"},
      {{"--record", "no/such/folder/x.webm"}, 73, "no/such/folder/x.webm"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> arguments = {"--display", "none", "--frames", "1", "p"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    const ProgramRun run = RunProgram(kProgram, arguments, folder_);
    EXPECT_EQ(run.status, row.status) << row.says << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr(row.says));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing(), (std::set<std::string>{"p.dat", "p.pal"}));
  }
}

// Memory that runs out anywhere on a recording's way (its libraries as they are loaded, the
// codec as it opens and on its own threads, the scaler, the muxer, the video's thread) ends the run
// as any allocation that fails does: one line and 71, nothing of the libraries' own, nothing left
// on disk. Each format under a rising limit on the address space, from the least the program loads
// in to enough for the whole run. (The video tests are built without AddressSanitizer, which could
// not run under a limit at all.)
class VideoMemoryTest : public VideoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(VideoMemoryTest,
       GivenEveryLimitOfMemoryUpToEnough_WhenRecording_ThenItIsDoneOrOneLineAnd71) {
  const std::string name = std::string("x.") + GetParam();
  auto limited = [&](int kilobytes, const std::vector<std::string>& arguments) {
    return RunProgram(kProgram, arguments, folder_, {}, "ulimit -v " + std::to_string(kilobytes));
  };
  // Below this the program cannot even be loaded: no code of ours runs yet. (Not --version,
  // which loads the video libraries: their loading is on the recording's way.)
  int start = 16 << 10;
  while (limited(start, {"--help"}).status != 0) {
    start += 1 << 10;
    ASSERT_LT(start, 4 << 20) << "the program never starts";
  }
  const std::set<std::string> before = Listing();
  int ran_out = 0;
  for (int limit = start;; limit += 8 << 10) {
    ASSERT_LT(limit, 4 << 20) << "never enough memory";
    const ProgramRun run =
        limited(limit, {"--display", "none", "--frames", "5", "--record", name, "p"});
    if (run.status == 0) {
      const VideoFile file = ReadVideo(folder_ + "/" + name);
      EXPECT_EQ(file.error, "") << "at " << limit << " KB";
      EXPECT_GE(file.pictures.size(), 5u + 63u);
      break;
    }
    ASSERT_EQ(run.status, 71) << "at " << limit << " KB: " << run.err;
    ASSERT_EQ(run.err, "ziduriz: out of memory\n") << "at " << limit << " KB";
    ASSERT_EQ(Listing(), before) << "at " << limit << " KB";
    ++ran_out;
  }
  EXPECT_GT(ran_out, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoMemoryTest, ::testing::Values("mp4", "webm", "mkv"));

TEST_F(VideoTest, GivenTheHelpAndVersion_WhenAsked_ThenTheyNameTheFormatsAndTheLibraries) {
  const ProgramRun help = RunProgram(kProgram, {"--help"});
  for (const char* text :
       {"--record-format", "--record-size", "--record-quality", ".webm", ".mkv", "Ctrl+F6"}) {
    EXPECT_THAT(help.out, HasSubstr(text));
  }
  const ProgramRun version = RunProgram(kProgram, {"--version"});
  EXPECT_THAT(version.out, ::testing::ContainsRegex("libavcodec [0-9]+\\.[0-9]+\\.[0-9]+"));
  EXPECT_THAT(version.out, ::testing::ContainsRegex("libavformat [0-9]+\\.[0-9]+"));
  EXPECT_THAT(version.out, ::testing::ContainsRegex("giflib [0-9]+\\.[0-9]+"));
}

// --- Recording while watching ---------------------------------------------------------------

// A screen of one colour that changes at every pass.
struct ChangingScreen {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kScreenPixels, 1);
  std::vector<uint32_t> colours = std::vector<uint32_t>(256, 0);
  Screen Next() {
    colours[1] = (colours[1] + 0x030507) & 0xFFFFFF;
    return Screen{pixels.data(), colours.data(), ++version};
  }
  uint64_t version = 0;
};

constexpr int64_t kRefreshNs = 1'000'000'000 / 60;

TEST(RecordQuality, GivenTheScale_WhenMappedOntoTheCodecs_ThenItRunsBetweenTheMeasuredEnds) {
  const struct {
    uint32_t quality, h264, vp9;
  } rows[] = {{0, 33, 52}, {50, 23, 40}, {75, 18, 34}, {100, 13, 28}, {1, 33, 52}, {99, 13, 28}};
  for (const auto& row : rows) {
    EXPECT_EQ(CrfFor(RecordFormat::kMp4, row.quality), row.h264) << row.quality;
    EXPECT_EQ(CrfFor(RecordFormat::kWebm, row.quality), row.vp9) << row.quality;
  }
  EXPECT_EQ(CrfFor(RecordFormat::kMp4, kDefaultRecordQuality), 18u);
}

class LiveRecorderTest : public VideoTest {
 protected:
  LiveRecordingSetup Live() const {
    LiveRecordingSetup setup;
    setup.folder = folder_;
    setup.size = {320, 240};
    setup.fast_encoder = true;
    return setup;
  }
  std::vector<std::string> Recordings() const {
    std::vector<std::string> names;
    for (const std::string& name : Listing()) {
      if (std::regex_match(name, std::regex("ziduriz-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.mp4")))
        names.push_back(name);
    }
    return names;
  }
  FakeClock clock_;
};

TEST_F(LiveRecorderTest,
       GivenARecordingStartedAndStopped_WhenDecoded_ThenItHoldsWhatWasShownWhenShown) {
  LiveRecorder recorder(Live(), clock_);
  Keyboard keys;
  ChangingScreen screen;
  recorder.Pass(screen.Next(), keys);  // before: not recorded
  clock_.AdvanceNs(kRefreshNs);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(recorder.Toggle());
  EXPECT_TRUE(recorder.Active());
  // As in a window: each picture handed over has been on the screen since the call before.
  for (int pass = 0; pass < 30; ++pass) {
    recorder.Pass(screen.Next(), keys);
    clock_.AdvanceNs(pass < 20 ? kRefreshNs : 3 * kRefreshNs);  // then slower, as watched
  }
  recorder.Pass(screen.Next(), keys);
  EXPECT_FALSE(recorder.Toggle());
  EXPECT_FALSE(recorder.Active());
  recorder.Pass(screen.Next(), keys);  // after: not recorded
  EXPECT_EQ(recorder.Finish(RunEnd::kNormal), 0);
  const std::string said = ::testing::internal::GetCapturedStderr();

  const std::vector<std::string> names = Recordings();
  ASSERT_EQ(names.size(), 1u) << said;
  EXPECT_THAT(said, HasSubstr("recording to '" + folder_ + "/" + names[0] + "'"));
  EXPECT_THAT(said, HasSubstr("recorded '" + folder_ + "/" + names[0] + "'"));
  const VideoFile file = ReadVideo(folder_ + "/" + names[0]);
  ASSERT_EQ(file.error, "");
  // The picture handed over at the start had been there before the start: it is not kept.
  ASSERT_EQ(file.pictures.size(), 30u);
  int64_t start_ns = 0;
  for (std::size_t i = 0; i < file.pictures.size(); ++i) {
    EXPECT_NEAR(file.Seconds(file.pictures[i].pts), start_ns / 1e9, 1e-4) << "picture " << i;
    start_ns += i < 20 ? kRefreshNs : 3 * kRefreshNs;
  }
  EXPECT_NEAR(file.duration_us / 1e6, start_ns / 1e9, 0.001);
}

TEST_F(LiveRecorderTest, GivenARecordingRunning_WhenTheRunEndsAnyWay_ThenTheFileIsComplete) {
  for (const RunEnd end : {RunEnd::kNormal, RunEnd::kCutShort}) {
    SCOPED_TRACE(end == RunEnd::kNormal ? "a normal end"
                                        : "the break key, a signal, a closed window");
    for (const std::string& name : Recordings()) std::filesystem::remove(folder_ + "/" + name);
    LiveRecorder recorder(Live(), clock_);
    Keyboard keys;
    ChangingScreen screen;
    ::testing::internal::CaptureStderr();
    recorder.Toggle();
    for (int pass = 0; pass < 10; ++pass) {
      clock_.AdvanceNs(kRefreshNs);
      recorder.Pass(screen.Next(), keys);
    }
    EXPECT_EQ(recorder.Finish(end), 0);
    ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> names = Recordings();
    ASSERT_EQ(names.size(), 1u);
    const VideoFile file = ReadVideo(folder_ + "/" + names[0]);
    ASSERT_EQ(file.error, "");
    EXPECT_EQ(file.pictures.size(), 10u);
  }
}

// Ctrl+F6 twice in quick succession: the second recording gets a name of its own though
// the first may still be encoding; and a recording whose file cannot be put in place (its
// name taken meanwhile) is not reported as kept.
TEST_F(LiveRecorderTest,
       GivenRecordingsEndingTogether_WhenCompleted_ThenEachHasItsOwnFileOrSaysSo) {
  LiveRecorder recorder(Live(), clock_);
  Keyboard keys;
  ChangingScreen screen;
  const auto record = [&](int passes) {
    recorder.Toggle();
    for (int pass = 0; pass < passes; ++pass) {
      clock_.AdvanceNs(kRefreshNs);
      recorder.Pass(screen.Next(), keys);
    }
    recorder.Toggle();
  };
  ::testing::internal::CaptureStderr();
  record(10);
  record(12);
  EXPECT_EQ(recorder.Finish(RunEnd::kNormal), 0);
  std::string said = ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> names = Recordings();
  ASSERT_EQ(names.size(), 2u) << said;
  std::set<std::size_t> counts;
  for (const std::string& name : names) {
    const VideoFile file = ReadVideo(folder_ + "/" + name);
    ASSERT_EQ(file.error, "") << name;
    counts.insert(file.pictures.size());
  }
  EXPECT_EQ(counts, (std::set<std::size_t>{10, 12})) << said;

  LiveRecorder second(Live(), clock_);
  ::testing::internal::CaptureStderr();
  second.Toggle();
  for (int pass = 0; pass < 5; ++pass) {
    clock_.AdvanceNs(kRefreshNs);
    second.Pass(screen.Next(), keys);
  }
  said = ::testing::internal::GetCapturedStderr();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(said, match, std::regex("recording to '(\\S+)'"))) << said;
  const std::string path = match[1];
  WriteBytes(path, {'x'});  // another program's file, made meanwhile
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(second.Finish(RunEnd::kNormal), kExitCantCreate);
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("the recording '" + path + "' failed"));
  EXPECT_EQ(ReadBytes(path), std::vector<unsigned char>{'x'});
}

// An encoder that falls behind: the recording leaves pictures out rather than hold the
// window, the pictures before them stand on, and the time stays the time watched.
TEST_F(LiveRecorderTest, GivenAnEncoderBehind_WhenPicturesComeFast_ThenSomeAreLeftOutAndTimeHolds) {
  LiveRecordingSetup setup = Live();
  setup.size = {1600, 1200};
  setup.fast_encoder = false;
  setup.queue_pictures = 2;
  LiveRecorder recorder(setup, clock_);
  Keyboard keys;
  ChangingScreen screen;
  ::testing::internal::CaptureStderr();
  recorder.Toggle();
  constexpr int kHanded = 120;
  for (int pass = 0; pass < kHanded; ++pass) {
    clock_.AdvanceNs(kRefreshNs);
    recorder.Pass(screen.Next(), keys);
  }
  recorder.Toggle();
  recorder.Finish(RunEnd::kNormal);
  const std::string said = ::testing::internal::GetCapturedStderr();
  std::smatch numbers;
  ASSERT_TRUE(std::regex_search(said, numbers,
                                std::regex("([0-9]+) pictures; the encoder fell behind, so "
                                           "([0-9]+) pictures were left out")))
      << said;
  const int kept = std::stoi(numbers[1]), left_out = std::stoi(numbers[2]);
  EXPECT_EQ(kept + left_out, kHanded);
  const std::vector<std::string> names = Recordings();
  ASSERT_EQ(names.size(), 1u);
  const VideoFile file = ReadVideo(folder_ + "/" + names[0]);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(file.pictures.size(), static_cast<std::size_t>(kept));
  EXPECT_NEAR(file.duration_us / 1e6, kHanded * kRefreshNs / 1e9, 0.001);
}

// A recording made while watching that runs out of memory ends the run as any allocation
// that fails does (the machine then says it in its one line), instead of going on with a
// line of its own. In a child process under a rising limit on the address space, from a
// little above what the test takes already: the run either keeps its recording or ends by
// std::bad_alloc, with only the recorder's "recording to" and no recording left.
TEST_F(LiveRecorderTest, GivenEveryLimitOfMemoryUpToEnough_WhenRecording_ThenItIsKeptOrTheRunEnds) {
  std::ifstream status("/proc/self/status");
  int64_t taken_kb = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) taken_kb = std::stoll(line.substr(7));
  }
  ASSERT_GT(taken_kb, 0);
  const std::string said_path = folder_ + "/said.txt";
  int ran_out = 0;
  for (int64_t limit_kb = taken_kb + (1 << 10);; limit_kb += 1 << 10) {
    ASSERT_LT(limit_kb, taken_kb + (4 << 20)) << "never enough memory";
    const int said = ::open(said_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(said, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(said, STDERR_FILENO);
      const rlimit limit{static_cast<rlim_t>(limit_kb) << 10, static_cast<rlim_t>(limit_kb) << 10};
      ::setrlimit(RLIMIT_AS, &limit);
      int ended = 0;
      try {
        LiveRecorder recorder(Live(), clock_);
        Keyboard keys;
        ChangingScreen screen;
        recorder.Toggle();
        for (int pass = 0; pass < 20; ++pass) {
          clock_.AdvanceNs(kRefreshNs);
          recorder.Pass(screen.Next(), keys);
        }
        recorder.Toggle();
        ended = recorder.Finish(RunEnd::kNormal);
      } catch (const std::bad_alloc&) {
        ended = 71;
      }
      std::fflush(stderr);
      ::_exit(ended);
    }
    ::close(said);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status))
        << "at " << limit_kb << " KB: signal " << WTERMSIG(wait_status);
    const std::vector<unsigned char> bytes = ReadBytes(said_path);
    std::filesystem::remove(said_path);
    const std::string lines(bytes.begin(), bytes.end());
    if (WEXITSTATUS(wait_status) == 0) {
      const std::vector<std::string> names = Recordings();
      ASSERT_EQ(names.size(), 1u) << lines;
      EXPECT_EQ(ReadVideo(folder_ + "/" + names[0]).pictures.size(), 20u);
      break;
    }
    ASSERT_EQ(WEXITSTATUS(wait_status), 71) << "at " << limit_kb << " KB: " << lines;
    EXPECT_TRUE(std::regex_match(lines, std::regex("(ziduriz: recording to [^\n]*\n)?")))
        << "at " << limit_kb << " KB: " << lines;
    ASSERT_EQ(Listing(), (std::set<std::string>{"p.dat", "p.pal"})) << "at " << limit_kb << " KB";
    ++ran_out;
  }
  EXPECT_GT(ran_out, 0);
}

}  // namespace
