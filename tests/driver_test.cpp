// The demonstration's driver: base name, memory block, texture, animation sequences, the
// whole run from start-up to the closing lines, and the frame hashes of a fixed run.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "host/host.h"
#include "host/host_control.h"
#include "rotozoom/rotozoom.h"
#include "tests/support/run_program.h"
#include "tests/support/test_backend.h"

namespace {

using ::testing::ElementsAre;

// A picture with every index and see-through holes, and a palette whose levels all differ.
std::vector<unsigned char> TestPicture() {
  std::vector<unsigned char> picture(64000);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      // The x * y term keeps one row from being a plain shift of another, so a mistaken row or
      // column step shows in the hashes.
      const int value = (x * 7 + y * 13 + (x * y) / 16) % 256;
      // Blocks of 20 x 20 pixels whose block numbers add up to a multiple of 5 become 0, the texel
      // the renderer leaves undrawn. Pixel (20, 0) has sum 1 and holds 20 * 7 = 140; pixel (100,
      // 0) has sum 5 and holds 0.
      picture[y * 320 + x] = static_cast<unsigned char>((x / 20 + y / 20) % 5 == 0 ? 0 : value);
    }
  }
  return picture;
}

std::vector<unsigned char> TestPalette() {
  std::vector<unsigned char> palette(768);
  for (int k = 0; k < 256; ++k) {
    // The levels stay within 0 to 63, the range of a colour register. Red repeats after 64
    // entries, but blue has fallen by 16 by then, so no two entries are equal: entry 0 is (0, 0,
    // 63) and entry 255 is (63, 59, 0).
    palette[3 * k] = static_cast<unsigned char>(k % 64);
    palette[3 * k + 1] = static_cast<unsigned char>((k * 5) % 64);
    palette[3 * k + 2] = static_cast<unsigned char>(63 - k / 4);
  }
  return palette;
}

// Gives each test its own folder and its own log. The backend made in Start reports into log_, so
// a test can read what was shown, and in what order, after the program has ended.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder(); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Returns the path without an extension, which is the form the program takes as its argument:
  // the picture and the palette are two files that share this base name.
  std::string WriteFixture(const std::string& name, const std::vector<unsigned char>& picture,
                           const std::vector<unsigned char>& palette) {
    const std::string base = folder_ + "/" + name;
    WriteBytes(base + ".dat", picture);
    WriteBytes(base + ".pal", palette);
    return base;
  }

  // With `frames` above 0 a key appears to be waiting from that poll on, which ends the loop after
  // as many passes. With 0 there is no such end, and a test must stop the run by a key or a break,
  // or call the passes itself.
  void Start(std::vector<std::string> arguments, uint64_t frames = 0) {
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::make_unique<TestBackend>(log_));
    StartTestMachine(std::move(arguments), std::move(backends), frames);
  }

  // Runs the whole program; returns its exit status.
  int Run() {
    // Under test the program ends by throwing ProgramEnded, so coming back from RunProgram is
    // itself a failure. The -1 then matches none of the statuses the tests expect.
    try {
      demo::RunProgram();
    } catch (const ProgramEnded& ended) {
      return ended.status;
    }
    ADD_FAILURE() << "the program returned";
    return -1;
  }

  std::vector<BackendEvent> EventsOf(BackendEvent::Kind kind) const {
    std::vector<BackendEvent> found;
    for (const auto& event : log_.events) {
      if (event.kind == kind) found.push_back(event);
    }
    return found;
  }

  std::string folder_;
  TestBackend::Log log_;
};

// The machine is started twice because the base name comes from the arguments of the latest start.
// The first name has capitals and a dot, which must survive; the second is longer than 255
// characters.
TEST_F(DriverTest, GivenArguments_WhenTheBaseNameIsTaken_ThenTheFirstCountsExactlyAsTyped) {
  Start({"Some.Pic", "other"});
  demo::ChooseBaseName();
  EXPECT_EQ(demo::BaseName, "Some.Pic");
  const std::string long_name(300, 'n');
  Start({folder_ + "/" + long_name});
  demo::ChooseBaseName();
  EXPECT_EQ(demo::BaseName, folder_ + "/" + long_name) << "no cut to 255 characters";
}

TEST_F(DriverTest, GivenNoArgument_WhenTheFolderHasThePicture_ThenTheBaseNameIsZiduriz) {
  // The working directory belongs to the whole process, so it is put back before the check and
  // before TearDown removes the folder; otherwise later tests would run in a deleted directory. An
  // empty ziduriz.dat is enough, as only the choice of name is tested.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  WriteBytes("ziduriz.dat", {});
  Start({});
  demo::ChooseBaseName();
  std::filesystem::current_path(previous);
  EXPECT_EQ(demo::BaseName, "ziduriz");
}

// Each pixel holds its row number, which shows where a texture row is taken from. Texture row r is
// 256 consecutive bytes from picture offset (r - 1) * 320 + 74: 246 bytes reach the end of picture
// row r - 1, and the last 10 come from row r. Row 1 thus starts at offset 74, and its column 246
// is offset 320, the start of picture row 1.
TEST_F(DriverTest, GivenARowNumberPicture_WhenTheTextureIsBuilt_ThenRowsHoldTheirPictureRows) {
  std::vector<unsigned char> picture(64000);
  for (int i = 0; i < 64000; ++i) picture[i] = static_cast<unsigned char>(i / 320);
  Start({});
  demo::AllocateTexture();
  // The mode has to be set before the picture is copied in, because setting it clears video
  // memory. BuildTexture reads the picture from there and leaves the screen black.
  SetVideoMode(kGraphicsMode);
  std::copy(picture.begin(), picture.end(), VideoMemory());
  std::memset(demo::Texture(), 0xEE, 65536);  // whatever the block held never matters
  demo::BuildTexture();
  const uint8_t* texture = demo::Texture();
  for (int r = 0; r < 256; ++r) {
    for (int c = 0; c < 256; ++c) {
      const int expected = (r == 0 || r >= 200) ? 0 : (c < 246 ? r - 1 : r);
      ASSERT_EQ(texture[r * 256 + c], expected) << "row " << r << " column " << c;
    }
  }
  const uint8_t* screen = VideoMemory();
  EXPECT_TRUE(std::all_of(screen, screen + 64000, [](uint8_t b) { return b == 0; }));
}

// The companion of the row test: here a pixel holds its column number modulo 256. Rows 0 and 200
// to 255 are left out, as the row test has shown them to be 0. Column 181 gives 74 + 181 = 255,
// column 182 wraps to 0, column 245 gives 319 % 256 = 63, and column 246 starts again at 0 with
// the next picture row.
TEST_F(DriverTest, GivenAColumnNumberPicture_WhenTheTextureIsBuilt_ThenRowsStartAtColumn74) {
  Start({});
  demo::AllocateTexture();
  SetVideoMode(kGraphicsMode);
  for (int i = 0; i < 64000; ++i) VideoMemory()[i] = static_cast<uint8_t>(i % 320 % 256);
  demo::BuildTexture();
  const uint8_t* texture = demo::Texture();
  for (int r = 1; r < 200; ++r) {
    for (int c = 0; c < 256; ++c) {
      const int expected = c < 246 ? (74 + c) % 256 : c - 246;
      ASSERT_EQ(texture[r * 256 + c], expected) << "row " << r << " column " << c;
    }
  }
}

TEST_F(DriverTest, GivenTheMemoryRequestIsRefused_WhenStarting_ThenTwoLinesAndStatusZero) {
  // No picture exists under this name, yet the run ends with the memory message and status 0. The
  // block is therefore asked for before the files are opened.
  Start({folder_ + "/missing"});
  SetMemoryRefused(true);
  ::testing::internal::CaptureStdout();
  const int status = Run();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Could not allocate enough memory\nProgram ending...\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(EventsOf(BackendEvent::kMode).empty()) << "the text mode is never left";
  EXPECT_EQ(CurrentMode(), kTextMode);
}

// Values are noted before each RunPass, so element n - 1 is what pass n draws with. Zoom falls by
// 2 from 200 to 2 at pass 100, rises to 1000 at pass 599 (2 + 499 * 2), and is back at 2 at pass
// 1098; it never reaches 0.
TEST_F(DriverTest, GivenAFreshStart_WhenRunningPasses_ThenZoomCentreAndAngleFollowTheirSequences) {
  const std::string base = WriteFixture("seq", TestPicture(), TestPalette());
  Start({base});
  demo::StartUp();
  EXPECT_EQ(demo::CentreU, 32768);
  std::vector<int> zoom, centre_v, angle;
  std::map<int, int> step_changes;  // pass -> new AngleStep
  uint16_t step = demo::AngleStep;
  for (int pass = 1; pass <= 1100; ++pass) {
    zoom.push_back(demo::Zoom);
    centre_v.push_back(demo::CentreV);
    angle.push_back(demo::Angle & 0xFF);
    demo::RunPass();
    if (demo::AngleStep != step) step_changes[pass] = demo::AngleStep;
    step = demo::AngleStep;
    ASSERT_FALSE(demo::Quit);
  }
  for (int n = 1; n <= 100; ++n) ASSERT_EQ(zoom[n - 1], 200 - 2 * (n - 1)) << n;
  EXPECT_EQ(zoom[599 - 1], 1000);
  EXPECT_EQ(zoom[1098 - 1], 2);
  for (int n = 1; n <= 1100; ++n) {
    ASSERT_EQ(zoom[n - 1] % 2, 0);
    ASSERT_GE(zoom[n - 1], 2);
    ASSERT_LE(zoom[n - 1], 1000);
    // The centre moves by 1280 a pass, 5 texels in 8.8 fixed point, and wraps at 16 bits: pass 52
    // has 65280 and pass 53 has 66560 - 65536 = 1024.
    ASSERT_EQ(centre_v[n - 1], (n - 1) * 1280 % 65536) << n;
  }
  // The step becomes 2 during pass 46, but only after that pass has added the old step of 1. Pass
  // 47 therefore still has angle 46, and the first jump by 2 is from there to 48.
  for (int n = 1; n <= 47; ++n) ASSERT_EQ(angle[n - 1], n - 1) << n;
  EXPECT_EQ(angle[48 - 1], 48);
  EXPECT_EQ(angle[49 - 1], 50);
  std::vector<std::pair<int, int>> first_changes(step_changes.begin(), step_changes.end());
  // Only the first four changes are pinned. AngleStep is an unsigned 16-bit value, so 65535 and
  // 65534 are steps of -1 and -2.
  first_changes.resize(4);
  EXPECT_THAT(first_changes, ElementsAre(std::pair{46, 2}, std::pair{69, 1}, std::pair{219, 65535},
                                         std::pair{256, 65534}));
}

// Both keys are in the buffer before start-up, and the fade-in does not take them. The loop draws
// its pass before it looks for a key, so one pass still runs; one key is then taken and the other
// stays in the buffer.
TEST_F(DriverTest, GivenAKeyPressedBeforeTheLoop_WhenRunning_ThenExactlyOnePassRunsAndTheRunEnds) {
  const std::string base = WriteFixture("once", TestPicture(), TestPalette());
  Start({base});
  MachineKeyboard().Push(Key{'x', 0x2D});
  MachineKeyboard().Push(Key{'y', 0x15});  // a second key is never read
  ::testing::internal::CaptureStdout();
  const int status = Run();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(log_.passes, 1u);
  EXPECT_EQ(MachineKeyboard().Count(), 1u);
  EXPECT_EQ(out, "\nI hope you enjoyed this program.  You can reach me at:\n" ZIDURIZ_CONTACT_EMAIL
                 "\n" ZIDURIZ_CONTACT_WEB "\n\n");
}

TEST_F(DriverTest, GivenAWholeRun_WhenItEnds_ThenStartUpAndShutDownHappenInOrder) {
  const std::string base = WriteFixture("order", TestPicture(), TestPalette());
  Start({base}, 3);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Run(), 0);
  ::testing::internal::GetCapturedStdout();

  std::string shape;  // M mode, W wait, P pass, F finish
  // The event kind is used as an index into the letters, so the order of the enumerators in
  // BackendEvent::Kind must stay mode, wait, pass, finish.
  for (const auto& event : log_.events) shape += "MWPF"[event.kind];
  const std::string fade(63, 'W');  // both palettes reach level 63
  EXPECT_EQ(shape, "M" + fade + "PPP" + fade + "MF");
  EXPECT_EQ(log_.events.front().value, kGraphicsMode);
  EXPECT_EQ(log_.events[log_.events.size() - 2].value, kTextMode);
  EXPECT_EQ(log_.events.back().value, 1u) << "a completed run";

  // The fade-in starts from black over a cleared screen; the fade-out ends black.
  const BackendEvent& first_wait = log_.events[1];
  // Event 0 is the mode change, so event 1 is the first wait of the fade-in. Its screen is already
  // blank, which shows that the texture was built and the picture wiped before any colour became
  // visible.
  EXPECT_EQ(first_wait.levels, (std::array<uint8_t, 768>{}));
  const std::vector<uint8_t> zeros(64000, 0);
  EXPECT_EQ(first_wait.screen_hash, Fnv1a(zeros.data(), zeros.size()));
  EXPECT_EQ(ReadDac().levels, (std::array<uint8_t, 768>{}));
  EXPECT_EQ(demo::TextureBlock, 0) << "the block was given back";
}

// The break skips the whole shutdown: the last pass is followed directly by the finish event, with
// no fade and no return to text mode, and ^C is the only output.
TEST_F(DriverTest, GivenTheBreakKeyDuringTheLoop_WhenPolled_ThenTheRunEndsAtOnceWith255) {
  const std::string base = WriteFixture("break", TestPicture(), TestPalette());
  Start({base});
  log_.break_at_pass = 5;
  ::testing::internal::CaptureStdout();
  const int status = Run();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "^C\n");
  EXPECT_EQ(status, 255);
  EXPECT_EQ(log_.events.back().kind, BackendEvent::kFinish);
  EXPECT_EQ(log_.events.back().value, 0u) << "not a completed run";
  EXPECT_EQ(log_.events[log_.events.size() - 2].kind, BackendEvent::kPass) << "no fade-out";
  EXPECT_EQ(CurrentMode(), kGraphicsMode);
}

TEST_F(DriverTest, GivenTheBreakKeyDuringTheFadeOut_WhenTheFirstLineIsWritten_ThenItEndsAfterIt) {
  const std::string base = WriteFixture("late", TestPicture(), TestPalette());
  Start({base}, 2);
  demo::StartUp();
  demo::RunPass();
  demo::RunPass();
  ASSERT_TRUE(demo::Quit);
  // The break is requested when the loop is already over, so no pass can notice it. ShutDown finds
  // it when it writes its first line, which is why the empty line comes out before ^C and the
  // closing text does not follow.
  MachineKeyboard().RequestBreak();
  ::testing::internal::CaptureStdout();
  int status = -1;
  try {
    demo::ShutDown();
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n^C\n");
  EXPECT_EQ(status, 255);
}

// The committed table of hashes of a fixed run: the screen and colour registers at chosen
// passes. A change here is a change in what the demonstration shows.
TEST_F(DriverTest, GivenTheFixedRun_WhenHashingChosenPasses_ThenTheyMatchTheCommittedTable) {
  const std::string base = WriteFixture("fixed", TestPicture(), TestPalette());
  Start({base}, 1100);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(Run(), 0);
  ::testing::internal::GetCapturedStdout();

  std::map<uint32_t, uint64_t> actual;
  for (const auto& event : log_.events) {
    if (event.kind != BackendEvent::kPass) continue;
    // The screen's hash goes into the hash of the colour levels, so one number changes if either
    // of them does.
    actual[event.value] = Fnv1a(event.levels.data(), 768, event.screen_hash);
  }
  std::ifstream table(ZIDURIZ_SOURCE_DIR "/tests/data/frame_hashes.txt");
  ASSERT_TRUE(table) << "tests/data/frame_hashes.txt is missing";
  std::string line;
  int rows = 0;
  std::ostringstream wanted;
  // This list serves only the message shown when the table has no rows, printed in the form the
  // table is read in. It covers the turning points of the sequences, such as the step changes
  // around pass 46 and the zoom limits at 100, 599 and 1098.
  for (const uint32_t pass :
       {1u, 2u, 46u, 47u, 48u, 100u, 101u, 219u, 256u, 257u, 599u, 1000u, 1098u, 1100u}) {
    wanted << pass << " " << std::hex << actual[pass] << std::dec << "\n";
  }
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    uint32_t pass = 0;
    std::string hash;
    row >> pass >> hash;
    std::ostringstream seen;
    // Hashes are compared as text, so the table must hold lowercase hexadecimal without a prefix
    // or leading zeros. A row for a pass that was not drawn is compared with 0, which the map
    // supplies for a missing key.
    seen << std::hex << actual[pass];
    EXPECT_EQ(hash, seen.str()) << "pass " << pass;
    ++rows;
  }
  // Without this count an empty table would pass, since the loop would have compared nothing.
  EXPECT_GT(rows, 0) << "the table holds no rows; the run gives:\n" << wanted.str();
}

}  // namespace
