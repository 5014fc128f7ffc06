// The built program, run as a user runs it: options, exit statuses and messages for every
// way a file can fail, the closing lines, recordings, signals, and the bundled picture.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/gif_reader.h"
#include "tests/support/run_program.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string kProgram = ZIDURIZ_PROGRAM;
const std::string kClosingLines =
    "\nI hope you enjoyed this program.  You can reach me at:\n" ZIDURIZ_CONTACT_EMAIL
    "\n" ZIDURIZ_CONTACT_WEB "\n\n";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder(); }
  void TearDown() override {
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(folder_);
  }

  // A picture with see-through parts and a palette with black entry 0 and levels up to 63.
  std::string Fixture(const std::string& name, std::size_t picture_bytes = 64000,
                      std::size_t palette_bytes = 768) {
    std::vector<unsigned char> picture(picture_bytes), palette(palette_bytes);
    for (std::size_t i = 0; i < picture_bytes; ++i)
      picture[i] = static_cast<unsigned char>(i % 7 == 0 ? 0 : i % 256);
    for (std::size_t i = 3; i < palette_bytes; ++i) palette[i] = static_cast<unsigned char>(i % 64);
    const std::string base = folder_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(base).parent_path());
    WriteBytes(base + ".dat", picture);
    WriteBytes(base + ".pal", palette);
    return base;
  }

  ProgramRun Run(std::vector<std::string> arguments, const std::string& shell_prefix = "") {
    return RunProgram(kProgram, arguments, folder_, {}, shell_prefix);
  }

  std::string folder_;
};

TEST_F(ProgramTest, GivenHelpOrVersion_WhenRun_ThenItPrintsAndEndsWithZero) {
  const ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: ziduriz [OPTION]... [BASENAME]"));
  EXPECT_THAT(help.out, HasSubstr("--record FILE"));
  for (const char* option : {"--version", "-V"}) {
    const ProgramRun version = Run({option});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, MatchesRegex("ziduriz [0-9]+\\.[0-9]+\\.[0-9]+\n(.*\n)*"));
  }
}

TEST_F(ProgramTest, GivenAMalformedCommandLine_WhenRun_ThenOneLineAndStatus64) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--bogus", "pic"},
                                                    {"--frames", "0"},
                                                    {"--display", "nonsense"},
                                                    {"--speed"}}) {
    const ProgramRun run = Run(arguments);
    EXPECT_EQ(run.status, 64) << arguments[0];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("ziduriz: "));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_THAT(Run({"--display", "nonsense"}).err, HasSubstr("none"));  // says which displays exist
}

TEST_F(ProgramTest, GivenNoDisplayOption_WhenNoDisplayIsReachable_ThenItSaysWhatToUseWithStatus69) {
  const ProgramRun run =
      RunProgram(kProgram, {Fixture("pic")}, folder_, {"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(run.status, 69);
  EXPECT_THAT(run.err, HasSubstr("--display none"));
  EXPECT_THAT(run.err, HasSubstr("--record"));
}

TEST_F(ProgramTest, GivenAPictureAndOneFrame_WhenRun_ThenTheClosingLinesFollowAndStatusIsZero) {
  const std::string base = Fixture("pic");
  // Options count wherever they stand; other words after the base name are ignored.
  const ProgramRun run = Run({"--display", "none", base, "ignored", "--frames", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kClosingLines);
  EXPECT_EQ(run.err, "");

  const ProgramRun unknown = Run({"--display", "none", base, "--frames", "1", "--also-unknown"});
  EXPECT_EQ(unknown.status, 64);
  EXPECT_THAT(unknown.err, HasSubstr("'--also-unknown'"));
}

TEST_F(ProgramTest,
       GivenFilesThatFail_WhenRun_ThenTheRuntimeErrorNamesTheFileAndItsNumberIsTheStatus) {
  const std::string good = Fixture("good");
  const std::string short_picture = Fixture("short", 63999);
  const std::string empty_picture = Fixture("empty", 0);
  const std::string short_palette = Fixture("shortpal", 64000, 767);
  const std::string folder_picture = Fixture("folder");
  std::filesystem::remove(folder_picture + ".dat");
  std::filesystem::create_directory(folder_picture + ".dat");
  const std::string no_palette = Fixture("nopal");
  std::filesystem::remove(no_palette + ".pal");

  const std::string socket_base = folder_ + "/sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (socket_base + ".dat").c_str(), sizeof address.sun_path - 1);
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const struct {
    std::string base;
    int status;
    std::string names;
    std::string prefix;
  } rows[] = {
      {folder_ + "/missing", 2, "missing.dat", ""},  // and the palette is never looked for
      {folder_ + "/nowhere/pic", 3, "nowhere/pic.dat", ""},
      // Four descriptors: the recording takes the last one the loader left free.
      {good, 4, "good.dat", "ulimit -n 4"},
      {folder_picture, 5, "folder.dat", ""},
      {short_picture, 100, "short.dat' is too short: it holds 63999 bytes, 64000", ""},
      {empty_picture, 100, "empty.dat' is too short: it holds 0 bytes", ""},
      {short_palette, 100, "shortpal.pal' is too short: it holds 767 bytes, 768", ""},
      {no_palette, 2, "nopal.pal", ""},
      {socket_base, 152, "sock.dat", ""},
  };
  for (const auto& row : rows) {
    std::vector<std::string> arguments = {"--display", "none", "--frames", "1", row.base};
    if (!row.prefix.empty()) arguments.insert(arguments.begin(), {"--record", "held.gif"});
    const ProgramRun run = Run(arguments, row.prefix);
    EXPECT_EQ(run.status, row.status) << row.base << "\n" << run.err;
    char first_line[64];
    std::snprintf(first_line, sizeof first_line, "Runtime error %03d at ", row.status);
    EXPECT_THAT(run.err,
                MatchesRegex(std::string(first_line) + "[0-9A-F]{4}:[0-9A-F]{4}\\.\nziduriz: .*\n"))
        << row.base;
    EXPECT_THAT(run.err, HasSubstr(row.names));
    EXPECT_EQ(run.out, "") << "no closing lines after an error stop";
  }
  ::close(socket_fd);
}

TEST_F(ProgramTest, GivenReadOnlyFilesAndLongNames_WhenRun_ThenTheyLoad) {
  const std::string read_only = Fixture("locked");
  ::chmod((read_only + ".dat").c_str(), 0444);
  ::chmod((read_only + ".pal").c_str(), 0444);
  EXPECT_EQ(Run({"--display", "none", "--frames", "1", read_only}).status, 0);

  // Longer than the 79 characters of a DOS path and the 255 of a Pascal string.
  std::string deep = "d";
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(60, static_cast<char>('a' + i));
  const std::string long_base = Fixture(deep + "/a.picture.with.dots");
  ASSERT_GT(long_base.size(), 300u);
  const ProgramRun run = Run({"--display", "none", "--frames", "1", long_base});
  EXPECT_EQ(run.status, 0) << run.err;

  const std::string longer = Fixture("longer", 64001, 769);
  EXPECT_EQ(Run({"--display", "none", "--frames", "1", longer}).status, 0);
}

TEST_F(ProgramTest, GivenNoBaseName_WhenRunFromAnEmptyFolder_ThenTheBundledPictureIsShown) {
  const ProgramRun run = Run({"--display", "none", "--frames", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kClosingLines);

  // A picture of the same name in the folder is preferred, and named as it stands.
  const std::string own = Fixture("ziduriz", 10);
  const ProgramRun local = Run({"--display", "none", "--frames", "1"});
  EXPECT_EQ(local.status, 100);
  EXPECT_THAT(local.err, HasSubstr("'ziduriz.dat' is too short"));
}

TEST_F(ProgramTest, GivenTheInstalledProgram_WhenRunWithoutABaseName_ThenItFindsItsPicture) {
  const std::string prefix = folder_ + "/prefix";
  const ProgramRun install =
      RunProgram("/usr/bin/env", {"cmake", "--install", ZIDURIZ_BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << install.err;
  const ProgramRun run =
      RunProgram(prefix + "/bin/ziduriz", {"--display", "none", "--frames", "2"}, folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kClosingLines);
}

TEST_F(ProgramTest, GivenARecording_WhenRun_ThenItHoldsTheRunInVirtualTime) {
  const std::string base = Fixture("rec");
  const ProgramRun run =
      Run({"--display", "none", "--frames", "600", "--record", "demo.gif", base});
  ASSERT_EQ(run.status, 0) << run.err;
  const GifMovie movie = ReadGif(folder_ + "/demo.gif");
  ASSERT_EQ(movie.error, "");
  int total_cs = 0;
  for (const auto& frame : movie.frames) total_cs += frame.delay_cs;
  // 63 fade-in steps of 50 ms, 600 passes of 20 ms, 63 fade-out steps.
  EXPECT_EQ(total_cs, 315 + 1200 + 315);
  // The fade-in over a black entry 0 is one black frame; every pass after it is new.
  ASSERT_GE(movie.frames.size(), 601u);
  EXPECT_LE(movie.frames.size(), 664u);
  EXPECT_EQ(movie.frames[0].delay_cs, 315);
  EXPECT_EQ(movie.frames[0].canvas, std::vector<uint32_t>(64000, 0));
  EXPECT_EQ(movie.frames[1].delay_cs, 2);

  // One frame: one picture between the two fades.
  ASSERT_EQ(Run({"--display", "none", "--frames", "1", "--record", "one.gif", base}).status, 0);
  const GifMovie one = ReadGif(folder_ + "/one.gif");
  ASSERT_GE(one.frames.size(), 2u);
  EXPECT_EQ(one.frames[0].delay_cs, 315);
  EXPECT_EQ(one.frames[1].delay_cs, 2 + 5)
      << "the pass's picture stands on through the first fade-out wait";
  total_cs = 0;
  for (const auto& frame : one.frames) total_cs += frame.delay_cs;
  EXPECT_EQ(total_cs, 315 + 2 + 315);

  const ProgramRun slow =
      Run({"--display", "none", "--frames", "10", "--speed", "10", "--record", "slow.gif", base});
  ASSERT_EQ(slow.status, 0) << slow.err;
  total_cs = 0;
  for (const auto& frame : ReadGif(folder_ + "/slow.gif").frames) total_cs += frame.delay_cs;
  EXPECT_EQ(total_cs, 315 + 100 + 315);
}

TEST_F(ProgramTest, GivenARecordingOfARunThatFails_WhenItEnds_ThenNoGifIsLeft) {
  const ProgramRun failed = Run({"--display", "none", "--record", "bad.gif", folder_ + "/missing"});
  EXPECT_EQ(failed.status, 2);
  const ProgramRun unwritable =
      Run({"--display", "none", "--record", folder_ + "/no/dir/x.gif", Fixture("p")});
  EXPECT_EQ(unwritable.status, 73);
  EXPECT_THAT(unwritable.err, HasSubstr("x.gif"));

  const std::string base = Fixture("sig");
  const ProgramRun interrupted = RunProgramAndSignal(
      kProgram, {"--display", "none", "--record", "int.gif", base}, folder_, SIGINT, 500);
  EXPECT_EQ(interrupted.status, 255);
  EXPECT_EQ(interrupted.out, "^C\n");
  const ProgramRun terminated = RunProgramAndSignal(
      kProgram, {"--display", "none", "--record", "term.gif", base}, folder_, SIGTERM, 500);
  EXPECT_EQ(terminated.status, 128 + SIGTERM);

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".gif") != std::string::npos) left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(ProgramTest,
       GivenAFullStandardOutput_WhenTheClosingLinesCannotBeWritten_ThenTheRunStopsWithAnError) {
  const std::string base = Fixture("full");
  const ProgramRun run = Run({"--display", "none", "--frames", "1", base}, "exec >/dev/full");
  EXPECT_EQ(run.status, ENOSPC);
  EXPECT_THAT(
      run.err,
      MatchesRegex("Runtime error 028 at .*\nziduriz: cannot write to standard output: .*\n"));
}

}  // namespace
