// The built program, run as a user runs it: options, exit statuses and messages for every
// way a file can fail, the closing lines, recordings, signals, and the bundled picture.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/gif_reader.h"
#include "tests/support/handshake.h"
#include "tests/support/run_program.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Starts the real executable in a fresh temporary folder and judges it from outside, by exit
// status, both output streams, the names left in the folder and the recordings read back. The
// fixture class makes the folder, fills it with generated picture and palette pairs, and removes
// it afterwards. Most tests go through Run, which waits for the end; those about signals start the
// program and signal it while it is still at work. Shell prefixes set up limits, redirections and
// ignored signals before the program takes over.
const std::string kProgram = ZIDURIZ_PROGRAM;
// The two macros must expand to string literals, since they are joined to their neighbours at
// compile time. Tests compare the whole text, so the leading newline and the blank line at the end
// count.
const std::string kClosingLines =
    "\nI hope you enjoyed this program.  You can reach me at:\n" ZIDURIZ_CONTACT_EMAIL
    "\n" ZIDURIZ_CONTACT_WEB "\n\n";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempFolder(); }
  void TearDown() override {
    // Removing the entries needs write and search permission on the folder, so the owner's rights
    // are added back first.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(folder_);
  }

  // A picture with see-through parts and a palette with black entry 0 and levels up to 63.
  std::string Fixture(const std::string& name, std::size_t picture_bytes = 64000,
                      std::size_t palette_bytes = 768) {
    // Both vectors start as zeros; the palette loop begins at byte 3, which is what leaves entry 0
    // black.
    std::vector<unsigned char> picture(picture_bytes), palette(palette_bytes);
    // Every seventh pixel is 0, the others take the low byte of their position: pixel 300 becomes
    // 44.
    for (std::size_t i = 0; i < picture_bytes; ++i)
      picture[i] = static_cast<unsigned char>(i % 7 == 0 ? 0 : i % 256);
    // Levels wrap at 64 to stay within 0 to 63, so byte 67 holds 3.
    for (std::size_t i = 3; i < palette_bytes; ++i) palette[i] = static_cast<unsigned char>(i % 64);
    const std::string base = folder_ + "/" + name;
    // A name may itself contain folders, as the long-path test uses, so the whole chain is made
    // first.
    std::filesystem::create_directories(std::filesystem::path(base).parent_path());
    WriteBytes(base + ".dat", picture);
    WriteBytes(base + ".pal", palette);
    return base;
  }

  ProgramRun Run(std::vector<std::string> arguments, const std::string& shell_prefix = "") {
    // The test's folder is the working directory, so relative names such as "demo.gif" land there.
    // The prefix is shell text carried out before the program starts.
    return RunProgram(kProgram, arguments, folder_, {}, shell_prefix);
  }

  // The names in the test's folder, to see that nothing was left or added.
  std::set<std::string> Listing() const {
    // Directory order is unspecified; a set makes two listings comparable. Subfolders are listed
    // by name but not entered.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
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
    EXPECT_THAT(
        version.out,
        MatchesRegex("ziduriz [0-9]+\\.[0-9]+\\.[0-9]+\nlicence: GPL-3\\.0-or-later .*\n(.*\n)*"));
  }
}

TEST_F(ProgramTest, GivenAMalformedCommandLine_WhenRun_ThenOneLineAndStatus64) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--bogus", "pic"},
        {"--frames", "0"},
        {"--display", "nonsense"},
        {"--speed"},
        // Nobody to press a key, and a file that never says it has enough: never ending.
        {"--display", "none", "--record", "endless.gif"}}) {
    const ProgramRun run = Run(arguments);
    EXPECT_EQ(run.status, 64) << arguments[0];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("ziduriz: "));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_THAT(Run({"--display", "nonsense"}).err, HasSubstr("none"));  // says which displays exist
  EXPECT_THAT(Run({"--display", "none", "--record", "endless.gif"}).err, HasSubstr("--frames N"));
  EXPECT_EQ(Listing(), std::set<std::string>{}) << "nothing was recorded";
}

TEST_F(ProgramTest, GivenNoDisplayOption_WhenNoDisplayIsReachable_ThenItSaysWhatToUseWithStatus69) {
  // Both variables are emptied so that the desktop session running the tests cannot supply a
  // display.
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

  // Unlike the plain extra word above, an unknown option is refused even when it comes after the
  // base name.
  const ProgramRun unknown = Run({"--display", "none", base, "--frames", "1", "--also-unknown"});
  EXPECT_EQ(unknown.status, 64);
  EXPECT_THAT(unknown.err, HasSubstr("'--also-unknown'"));
}

TEST_F(ProgramTest,
       GivenFilesThatFail_WhenRun_ThenTheRuntimeErrorNamesTheFileAndItsNumberIsTheStatus) {
  const std::string good = Fixture("good");
  // One byte under the required 64000, to pin the exact limit; the palette below does the same
  // with 767 of 768.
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
  // The structure was zeroed and one byte is held back, so the path stays terminated. Binding
  // creates sock.dat as a socket, a kind of file that open() refuses.
  std::strncpy(address.sun_path, (socket_base + ".dat").c_str(), sizeof address.sun_path - 1);
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // Each row gives the base name, the expected status, a text the message must contain and an
  // optional shell prefix.
  const struct {
    std::string base;
    int status;
    std::string names;
    std::string prefix;
  } rows[] = {
      {folder_ + "/missing", 2, "missing.dat", ""},  // and the palette is never looked for
      {folder_ + "/nowhere/pic", 3, "nowhere/pic.dat': No such file or directory", ""},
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
    // Only the descriptor row has a prefix. With a limit of four, the standard streams take 0 to 2
    // and the recording takes 3, so none remains for opening the picture.
    if (!row.prefix.empty()) arguments.insert(arguments.begin(), {"--record", "held.gif"});
    const ProgramRun run = Run(arguments, row.prefix);
    EXPECT_EQ(run.status, row.status) << row.base << "\n" << run.err;
    char first_line[64];
    // The number is padded to three digits, so status 2 is looked for as "002". The address after
    // it may be any pair of four-digit hexadecimal groups.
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
  // Each round adds 61 characters, 367 with the first letter, while every single folder name stays
  // at 60, well under the usual limit of 255 for one name.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(60, static_cast<char>('a' + i));
  // The dots check that the extension is added to the name and does not replace what follows its
  // last dot.
  const std::string long_base = Fixture(deep + "/a.picture.with.dots");
  ASSERT_GT(long_base.size(), 300u);
  const ProgramRun run = Run({"--display", "none", "--frames", "1", long_base});
  EXPECT_EQ(run.status, 0) << run.err;

  // One byte more than needed in both files is accepted, in contrast to one byte less.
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
  const std::string program = InstallBuild(folder_ + "/prefix");
  const ProgramRun run = RunProgram(program, {"--display", "none", "--frames", "2"}, folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kClosingLines);
}

// The shared objects that a run loads, by file name, as the dynamic loader reports them.
std::set<std::string> LoadedLibraries(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::string& folder) {
  const ProgramRun run = RunProgram(program, arguments, folder, {"LD_DEBUG=files"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<std::string> loaded;
  static const std::regex file(R"(file=(\S+) +\[0\];)");
  for (std::sregex_iterator it(run.err.begin(), run.err.end(), file), end; it != end; ++it) {
    loaded.insert(std::filesystem::path((*it)[1].str()).filename().string());
  }
  EXPECT_TRUE(loaded.contains("libc.so.6")) << "the loader's report was not read: " << run.err;
  return loaded;
}

bool AnyStartsWith(const std::set<std::string>& names, const std::string& prefix) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return name.starts_with(prefix); });
}

// A run that shows nothing, or records a GIF, starts as the bare build does: without the
// window's libraries and without video's, which only a video brings in.
TEST_F(ProgramTest, GivenARunWithoutAWindow_WhenItsLibrariesAreListed_ThenOnlyAVideoLoadsFfmpeg) {
  const std::string base = Fixture("pic");
  const struct {
    std::vector<std::string> arguments;
    bool video;
  } rows[] = {
      {{"--display", "none", "--frames", "1", base}, false},
      {{"--display", "none", "--frames", "1", "--record", "x.gif", base}, false},
      {{"--display", "none", "--frames", "1", "--record", "x.mp4", base}, true},
  };
  for (const auto& row : rows) {
    const std::set<std::string> loaded = LoadedLibraries(kProgram, row.arguments, folder_);
    const std::string what = row.arguments.size() > 5 ? row.arguments[5] : "nothing";
    EXPECT_EQ(loaded.contains("ziduriz-video.so"), row.video) << what;
    EXPECT_EQ(AnyStartsWith(loaded, "libavcodec.so"), row.video) << what;
    EXPECT_EQ(AnyStartsWith(loaded, "libav"), row.video) << what;
    EXPECT_FALSE(loaded.contains("ziduriz-window.so")) << what;
    EXPECT_FALSE(AnyStartsWith(loaded, "libSDL2")) << what;
    // (FFmpeg's hardware encoders bring in X11 themselves.)
    EXPECT_FALSE(!row.video && AnyStartsWith(loaded, "libX11")) << what;
  }
}

// An installation without the video module (a system without ziduriz-video) records GIFs,
// and a video asked for is one line that names what to install, 69 and nothing written; one
// without the window's module says so of the window.
TEST_F(ProgramTest,
       GivenAnInstallationWithoutAModule_WhenItsPartIsAsked_ThenOneLineNamesThePackage) {
  const std::string prefix = folder_ + "/prefix";
  const std::string program = InstallBuild(prefix);
  const std::string modules = InstalledModules(prefix);
  ASSERT_TRUE(std::filesystem::remove(modules + "/ziduriz-video.so"));
  const std::string base = Fixture("pic");
  const std::set<std::string> before = Listing();
  for (const std::string name : {"x.mp4", "x.webm", "x.mkv"}) {
    const ProgramRun run = RunProgram(
        program, {"--display", "none", "--frames", "2", "--record", name, base}, folder_);
    EXPECT_EQ(run.status, 69) << name;
    EXPECT_EQ(run.err,
              "ziduriz: video recordings are not installed: install the package ziduriz-video\n")
        << name;
    EXPECT_EQ(run.out, "") << name;
    EXPECT_EQ(Listing(), before) << name;
  }
  const ProgramRun version = RunProgram(program, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, HasSubstr("\nvideo recordings are not installed: install the package "
                                     "ziduriz-video\n"));
  const ProgramRun gif = RunProgram(
      program, {"--display", "none", "--frames", "2", "--record", "x.gif", base}, folder_);
  EXPECT_EQ(gif.status, 0) << gif.err;

  ASSERT_TRUE(std::filesystem::remove(modules + "/ziduriz-window.so"));
  const ProgramRun window =
      RunProgram(program, {"--display", "window", base}, folder_, {"DISPLAY=:1"});
  EXPECT_EQ(window.status, 69);
  EXPECT_EQ(window.err, "ziduriz: windows are not installed: install the package ziduriz\n");
}

// The modules go with the program: found beside it, wherever the installation is moved.
TEST_F(ProgramTest, GivenAnInstallationMovedElsewhere_WhenAVideoIsRecorded_ThenItsModuleIsFound) {
  InstallBuild(folder_ + "/installed");
  std::filesystem::rename(folder_ + "/installed", folder_ + "/moved");
  const ProgramRun run = RunProgram(
      folder_ + "/moved/bin/ziduriz",
      {"--display", "none", "--frames", "2", "--record", "x.mkv", Fixture("pic")}, folder_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_GT(std::filesystem::file_size(folder_ + "/x.mkv"), 0u);
}

TEST_F(ProgramTest, GivenARecording_WhenRun_ThenItHoldsTheRunInVirtualTime) {
  const std::string base = Fixture("rec");
  const ProgramRun run =
      Run({"--display", "none", "--frames", "600", "--record", "demo.gif", base});
  ASSERT_EQ(run.status, 0) << run.err;
  const GifMovie movie = ReadGif(folder_ + "/demo.gif");
  ASSERT_EQ(movie.error, "");
  int total_cs = 0;
  // GIF delays count hundredths of a second: 63 steps of 50 ms make 315, and 600 passes of 20 ms
  // make 1200.
  for (const auto& frame : movie.frames) total_cs += frame.delay_cs;
  // 63 fade-in steps of 50 ms, 600 passes of 20 ms, 63 fade-out steps.
  EXPECT_EQ(total_cs, 315 + 1200 + 315);
  // The fade-in over a black entry 0 is one black frame; every pass after it is new.
  ASSERT_GE(movie.frames.size(), 601u);
  // One fade-in frame and 600 passes make 601; the fade-out can add at most its 63 steps, fewer
  // where neighbouring pictures are equal and merge.
  EXPECT_LE(movie.frames.size(), 664u);
  EXPECT_EQ(movie.frames[0].delay_cs, 315);
  EXPECT_EQ(movie.frames[0].canvas, std::vector<uint32_t>(64000, 0));
  EXPECT_EQ(movie.frames[1].delay_cs, 2);

  // One frame: one picture between the two fades.
  ASSERT_EQ(Run({"--display", "none", "--frames", "1", "--record", "one.gif", base}).status, 0);
  const GifMovie one = ReadGif(folder_ + "/one.gif");
  ASSERT_GE(one.frames.size(), 2u);
  EXPECT_EQ(one.frames[0].delay_cs, 315);
  // The pass lasts 2 hundredths and the first fade-out wait 5; both show the same picture, so they
  // form one frame of 7.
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
  // Ten passes at ten a second take 1000 ms, or 100 hundredths. The fades keep their length
  // whatever the speed.
  EXPECT_EQ(total_cs, 315 + 100 + 315);
}

// A run that fails before it shows anything leaves no recording.
TEST_F(ProgramTest, GivenARecordingOfARunThatFailsAtOnce_WhenItEnds_ThenNothingIsLeft) {
  const ProgramRun failed =
      Run({"--display", "none", "--frames", "9", "--record", "bad.gif", folder_ + "/missing"});
  EXPECT_EQ(failed.status, 2);
  const ProgramRun unwritable = Run(
      {"--display", "none", "--frames", "9", "--record", folder_ + "/no/dir/x.gif", Fixture("p")});
  EXPECT_EQ(unwritable.status, 73);
  EXPECT_THAT(unwritable.err, HasSubstr("x.gif"));

  EXPECT_EQ(Listing(), (std::set<std::string>{"p.dat", "p.pal"})) << "no recording is left";
}

// Each way a run is cut short keeps what was recorded until then, as a whole file: the
// fade-in's black, then every pass for its 2 cs. An error stop at the end (the closing lines
// cannot be written) keeps the whole run.
TEST_F(ProgramTest, GivenEachWayARunIsCutShort_WhenItEnds_ThenTheRecordingIsKeptWhole) {
  const std::string base = Fixture("cut");
  const struct {
    const char* name;
    int signal_number;  // 0: the error stop
    int status;
    const char* err;
  } ways[] = {
      {"break", SIGINT, 255, ""},
      {"term", SIGTERM, 128 + SIGTERM, "ziduriz: stopped by Terminated\n"},
      {"hup", SIGHUP, 128 + SIGHUP, "ziduriz: stopped by Hangup\n"},
      {"stop", 0, EBADF, nullptr},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string gif = std::string(way.name) + ".gif";
    ProgramRun run;
    if (way.signal_number != 0) {
      // Signalled once the recording is under way: the file not yet in place holds frames.
      run = RunProgramAndSignal(
          kProgram, {"--display", "none", "--frames", "100000", "--record", gif, base}, folder_,
          way.signal_number, [this](pid_t pid) { return WritingAnOutputIn(pid, folder_, 1000); });
    } else {
      run = Run({"--display", "none", "--frames", "10", "--record", gif, base}, "exec >&-");
    }
    EXPECT_EQ(run.status, way.status) << run.err;
    if (way.err != nullptr) {
      EXPECT_EQ(run.err, way.err);
    }
    if (way.signal_number == SIGINT) {
      EXPECT_EQ(run.out, "^C\n");
    }
    const GifMovie movie = ReadGif(folder_ + "/" + gif);
    ASSERT_EQ(movie.error, "");
    ASSERT_GE(movie.frames.size(), 2u);
    EXPECT_EQ(movie.frames[0].delay_cs, 315) << "the fade-in";
    int total_cs = 0;
    for (const auto& frame : movie.frames) total_cs += frame.delay_cs;
    if (way.signal_number == 0) {
      EXPECT_EQ(total_cs, 315 + 10 * 2 + 315) << "the whole run, the fade-out too";
    } else {
      for (std::size_t i = 1; i < movie.frames.size(); ++i) {
        ASSERT_EQ(movie.frames[i].delay_cs, 2) << "pass " << i;
      }
    }
  }
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".gif") != std::string::npos || name.starts_with(".ziduriz")) left.insert(name);
  }
  EXPECT_EQ(left, (std::set<std::string>{"break.gif", "term.gif", "hup.gif", "stop.gif"}));
}

TEST_F(ProgramTest,
       GivenAFullStandardOutput_WhenTheClosingLinesCannotBeWritten_ThenTheRunStopsWithAnError) {
  const std::string base = Fixture("full");
  // The shell redirects its own output before starting the program, which inherits a stream that
  // opens well but fails on writing.
  const ProgramRun run = Run({"--display", "none", "--frames", "1", base}, "exec >/dev/full");
  // ENOSPC is 28 on Linux, which is the 028 expected in the message.
  EXPECT_EQ(run.status, ENOSPC);
  EXPECT_THAT(
      run.err,
      MatchesRegex("Runtime error 028 at .*\nziduriz: cannot write to standard output: .*\n"));
}

// --- Outputs: nothing of the user's is lost or replaced ----------------------------------------

TEST_F(ProgramTest, GivenAnExistingFileOrAnInput_WhenRecordedOver_ThenItIsRefusedBeforeTheRun) {
  const std::string base = Fixture("pic");
  WriteBytes(folder_ + "/old.gif", {'k', 'e', 'e', 'p'});
  // A mode narrower than a new file usually gets, so the last check can tell a kept mode from a
  // fresh one.
  ASSERT_EQ(::chmod((folder_ + "/old.gif").c_str(), 0600), 0);
  std::filesystem::create_directory(folder_ + "/folder.gif");
  const std::set<std::string> before = Listing();
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } refused[] = {
      {{"--record", "old.gif", base}, "'old.gif' already exists (--force replaces it)"},
      {{"--record", "pic.dat", "--record-format", "gif", "--force", base},
       "'pic.dat' is one of the files read"},
      // Without a base name, the picture in the current folder is read.
      {{"--record", "ziduriz.pal", "--record-format", "gif", "--force"},
       "'ziduriz.pal' is one of the files read"},
      {{"--record", "folder.gif", "--force", base}, "'folder.gif' is a folder"},
  };
  for (const auto& row : refused) {
    std::vector<std::string> arguments = {"--display", "none", "--frames", "1"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    // Rows ending in --force have no base name. For them the shell first copies the picture to the
    // default name, so that the recording's target really is an input.
    const bool own_picture = row.arguments.back() == "--force";
    const ProgramRun run =
        Run(arguments, own_picture ? "cp pic.dat ziduriz.dat; cp pic.pal ziduriz.pal" : "");
    EXPECT_EQ(run.status, 73) << row.says;
    EXPECT_THAT(run.err, HasSubstr(row.says));
    EXPECT_EQ(run.out, "") << "refused before the run";
  }
  // These copies came from the shell prefix, not from the program, and must go before the listings
  // are compared.
  std::filesystem::remove(folder_ + "/ziduriz.dat");
  std::filesystem::remove(folder_ + "/ziduriz.pal");
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(ReadBytes(folder_ + "/old.gif"), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(ReadBytes(base + ".dat").size(), 64000u);

  const ProgramRun forced =
      Run({"--display", "none", "--frames", "1", "--record", "old.gif", "--force", base});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadGif(folder_ + "/old.gif").error, "");
  struct stat status {};
  ASSERT_EQ(::stat((folder_ + "/old.gif").c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "the replaced file keeps its mode";
  // The same names as at the start: replacing the file left neither a temporary file nor a backup.
  EXPECT_EQ(Listing(), before);
}

TEST_F(ProgramTest, GivenADeviceOrAPipe_WhenRecordedTo_ThenTheBytesGoThroughAndItStays) {
  const std::string base = Fixture("pic");
  const std::string null = TestDeviceNode(folder_, "null");
  // A device's or a pipe's name says nothing of the format.
  const std::vector<std::string> gif = {"--display",       "none", "--frames", "3",
                                        "--record-format", "gif",  base,       "--record"};
  // The shared arguments end in --record, so the output appended here becomes that option's value.
  const auto with = [&gif](const std::string& output) {
    std::vector<std::string> arguments = gif;
    arguments.push_back(output);
    return arguments;
  };
  const ProgramRun to_null = Run(with(null));
  EXPECT_EQ(to_null.status, 0) << to_null.err;
  struct stat status {};
  // lstat does not follow links, so a link or regular file put in the device's place would fail
  // the check below.
  ASSERT_EQ(::lstat(null.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode)) << null << " is still the device";

  const std::string full = TestDeviceNode(folder_, "full");
  const ProgramRun to_full = Run(with(full));
  EXPECT_EQ(to_full.status, 74);
  EXPECT_THAT(to_full.err, HasSubstr("cannot write '" + full + "': No space left on device"));
  ASSERT_EQ(::lstat(full.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode)) << full << " is still the device";

  const std::string fifo = folder_ + "/out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<unsigned char> received;
  // The reader has to run beside the program: opening a pipe for writing waits for a reader, and a
  // pipe holds only a limited amount. ReadBytes ends when the program closes its side.
  std::thread reader([&] { received = ReadBytes(fifo); });
  const ProgramRun to_fifo = Run(with(fifo));
  // Joining comes before any use of the received bytes, which the thread fills in.
  reader.join();
  EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
  WriteBytes(folder_ + "/received.gif", received);
  const GifMovie movie = ReadGif(folder_ + "/received.gif");
  EXPECT_EQ(movie.error, "");
  EXPECT_GE(movie.frames.size(), 4u) << "the fade-in, three passes, the fade-out";
  ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// The closing lines cannot be written: an error stop, after the whole run was recorded,
// which is kept.
TEST_F(ProgramTest, GivenAClosedStandardOutput_WhenRecording_ThenTheErrorStopKeepsTheRecording) {
  const std::string base = Fixture("pic");
  const ProgramRun run =
      Run({"--display", "none", "--frames", "1", "--record", "out.gif", base}, "exec >&-");
  EXPECT_EQ(run.status, EBADF);
  EXPECT_THAT(run.err, MatchesRegex("Runtime error 009 at .*\nziduriz: cannot write to standard "
                                    "output: Bad file descriptor\n"));
  EXPECT_EQ(Listing(), (std::set<std::string>{"out.gif", "pic.dat", "pic.pal"}));
  const GifMovie movie = ReadGif(folder_ + "/out.gif");
  EXPECT_EQ(movie.error, "");
  EXPECT_GE(movie.frames.size(), 2u) << "the fade-in, the pass, the fade-out";
}

TEST_F(ProgramTest, GivenAFileSizeLimit_WhenTheRecordingOutgrowsIt_ThenALineSaysSoWith74) {
  const std::string base = Fixture("pic");
  // Crossing the limit raises SIGXFSZ, which by default kills a process. Status 74 and the message
  // therefore also show that the program lives on to see the write fail.
  const ProgramRun run =
      Run({"--display", "none", "--frames", "100", "--record", "big.gif", base}, "ulimit -f 64");
  EXPECT_EQ(run.status, 74);
  EXPECT_THAT(run.err, HasSubstr("cannot write 'big.gif': File too large"));
  EXPECT_EQ(Listing(), (std::set<std::string>{"pic.dat", "pic.pal"}));
}

// A picture read from a named pipe holds the run at the open (no writer yet) or at the read
// (a writer that sends nothing); a signal then ends it as at any other moment.
// Where the program waits on a pipe: the picture's open (no writer yet), its read (a writer
// that writes nothing), and the recording's open (no reader yet).
TEST_F(ProgramTest, GivenAPipeThatBlocks_WhenASignalComes_ThenTheRunEndsAsAlways) {
  const struct {
    int signal_number;
    int status;
  } rows[] = {{SIGINT, 255}, {SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}};
  enum Where { kPictureOpen, kPictureRead, kRecordingOpen };
  for (const Where where : {kPictureOpen, kPictureRead, kRecordingOpen}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(strsignal(row.signal_number)) +
                   (where == kPictureOpen   ? ", in the picture's open"
                    : where == kPictureRead ? ", in the picture's read"
                                            : ", in the recording's open"));
      const std::string base = Fixture("pipe");
      std::string record = "x.gif";
      std::set<std::string> listing{"pipe.dat", "pipe.pal"};
      if (where == kRecordingOpen) {
        record = "x.fifo";
        ASSERT_EQ(::mkfifo((folder_ + "/" + record).c_str(), 0600), 0);
        listing.insert(record);
      } else {
        std::filesystem::remove(base + ".dat");
        ASSERT_EQ(::mkfifo((base + ".dat").c_str(), 0600), 0);
      }
      // Open for reading and writing, a pipe's open does not wait for a reader.
      const int writer = where == kPictureRead ? ::open((base + ".dat").c_str(), O_RDWR) : -1;
      RunningProgram program = StartProgram(kProgram,
                                            {"--display", "none", "--frames", "100000",
                                             "--record-format", "gif", "--record", record, base},
                                            folder_);
      const bool waits = WaitUntil([&] {
        switch (where) {
          case kPictureOpen:
            return BlockedOpening(program.pid(), base + ".dat");
          case kPictureRead:
            return BlockedReading(program.pid(), base + ".dat");
          case kRecordingOpen:
            return BlockedOpening(program.pid(), folder_ + "/" + record);
        }
        return false;
      });
      ASSERT_FALSE(program.WaitFor(0)) << "the run did not wait for its pipe";
      ASSERT_TRUE(waits) << "the run never waited in its pipe's open or read; its system call: "
                         << BlockedCall(program.pid());
      ::kill(program.pid(), row.signal_number);
      const auto run = program.WaitFor(kHandshakeMs);
      if (writer >= 0) ::close(writer);
      ASSERT_TRUE(run) << "the signal was not acted on";
      EXPECT_EQ(run->status, row.status) << run->err;
      EXPECT_EQ(run->err.find("Runtime error"), std::string::npos) << run->err;
      EXPECT_EQ(run->err.find("cannot"), std::string::npos) << run->err;
      EXPECT_EQ(Listing(), listing);
      std::filesystem::remove(base + ".dat");
      std::filesystem::remove(folder_ + "/x.fifo");
    }
  }
}

TEST_F(ProgramTest, GivenASignalIgnoredAtTheStart_WhenItComes_ThenItStaysIgnored) {
  const std::string base = Fixture("nohup");
  std::filesystem::remove(base + ".dat");
  ASSERT_EQ(::mkfifo((base + ".dat").c_str(), 0600), 0);
  const int writer = ::open((base + ".dat").c_str(), O_RDWR);
  RunningProgram program = StartProgram(
      kProgram, {"--display", "none", "--frames", "1", "--record", "kept.gif", base}, folder_, {},
      "trap '' HUP");  // as nohup leaves it
  ASSERT_TRUE(WaitUntil([&] { return BlockedReading(program.pid(), base + ".dat"); }))
      << "the run never waited in its picture's read; its system call: "
      << BlockedCall(program.pid());
  ::kill(program.pid(), SIGHUP);
  // A SIGHUP that ended the run would show as status 129 below: it comes before the picture,
  // which the run needs to go on.
  ASSERT_FALSE(program.WaitFor(0)) << "SIGHUP ended the run";
  const std::vector<unsigned char> picture(64000, 1);
  ASSERT_EQ(::write(writer, picture.data(), picture.size()), 64000);
  const auto run = program.WaitFor(kHandshakeMs);
  ::close(writer);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_EQ(ReadGif(folder_ + "/kept.gif").error, "") << "the recording is complete";
}

// A base name given with the picture's own extension: the run reads what it was given (and
// stops with the runtime error), and one more line says what was probably meant.
TEST_F(ProgramTest, GivenTheBaseNameWithItsExtension_WhenTheRunStops_ThenALineSaysWhatWasMeant) {
  const std::string base = Fixture("rose");
  for (const char* extension : {".dat", ".pal"}) {
    const ProgramRun run = Run({"--display", "none", base + extension});
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, MatchesRegex("Runtime error 002 at [0-9A-F:]+\\.\n"
                                      "ziduriz: cannot open '.*/rose\\" +
                                      std::string(extension) +
                                      "\\.dat': No such file or directory\n"
                                      "ziduriz: give the base name: '.*/rose'\n"));
  }
  const ProgramRun other = Run({"--display", "none", folder_ + "/tulip.dat"});
  EXPECT_EQ(std::count(other.err.begin(), other.err.end(), '\n'), 2) << "no file, no guess";
}

// --- What no signal, output place or name may do --------------------------------------------

// The status a run ends with after `signal_number`: the break key's for SIGINT.
int StatusAfter(int signal_number) {
  return signal_number == SIGINT ? 255 : 128 + signal_number;
}

// A recording into a pipe whose reader holds it open and reads nothing: the run is blocked
// writing (in its own thread, or the video's), and a signal still ends it at once.
TEST_F(ProgramTest, GivenAPipeThatIsNeverRead_WhenASignalComes_ThenTheRunEndsAtOnce) {
  const std::string base = Fixture("pic");
  const std::string pipe = folder_ + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const char* format : {"gif", "mp4", "mkv"}) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(format) + ", " + strsignal(signal_number));
      const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      RunningProgram program = StartProgram(kProgram,
                                            {"--display", "none", "--frames", "100000", "--record",
                                             pipe, "--record-format", format, base},
                                            folder_);
      ASSERT_TRUE(WaitUntil([&] { return BlockedWriting(program.pid(), pipe); }))
          << "never blocked writing; its system call: " << BlockedCall(program.pid());
      ::kill(program.pid(), signal_number);
      const auto run = program.WaitFor(kHandshakeMs);
      ::close(reader);
      ASSERT_TRUE(run) << "the signal was not acted on";
      EXPECT_EQ(run->status, StatusAfter(signal_number)) << run->err;
      EXPECT_EQ(Listing(), (std::set<std::string>{"pic.dat", "pic.pal", "pipe"}));
    }
  }
}

// A signal at each step of the commit that replaces a recording, as a slow disk would let it
// come (a shim loaded into the program): the run ends as the signal says, with the whole new
// recording in place and nothing else left.
TEST_F(ProgramTest, GivenASignalAtEachStepOfTheCommit_WhenTheRunEnds_ThenTheRecordingIsWhole) {
  const std::string base = Fixture("pic");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (const int step : {1, 2, 3}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + " at step " + std::to_string(step));
      WriteBytes(folder_ + "/x.gif", {1, 2, 3});
      const ProgramRun run = RunProgram(
          kProgram, {"--display", "none", "--frames", "3", "--record", "x.gif", "--force", base},
          folder_,
          {"LD_PRELOAD=" ZIDURIZ_PLACING_SHIM,
           "ZIDURIZ_TEST_SIGNAL=" + std::to_string(signal_number),
           "ZIDURIZ_TEST_SIGNAL_AT_STEP=" + std::to_string(step),
           "ASAN_OPTIONS=verify_asan_link_order=0"});
      EXPECT_EQ(run.status, StatusAfter(signal_number)) << run.err;
      EXPECT_EQ(Listing(), (std::set<std::string>{"pic.dat", "pic.pal", "x.gif"}));
      const GifMovie movie = ReadGif(folder_ + "/x.gif");
      EXPECT_EQ(movie.error, "");
      EXPECT_GE(movie.frames.size(), 4u) << "the fade-in, three passes, the fade-out";
    }
  }
}

// Names for a pipe (/dev/stdout as a shell's pipeline gives it, /dev/fd/N) are written to as
// the pipe; a terminal, under any of its names, is refused as standard output is.
TEST_F(ProgramTest,
       GivenARecordingNamedByADescriptor_WhenItIsAPipe_ThenItIsWrittenAndATerminalNot) {
  const std::string base = Fixture("pic");
  const std::string program =
      ShellQuote(kProgram) + " --display none --frames 3 --record-format gif ";
  const ProgramRun piped = RunProgram(
      "/bin/bash",
      {"-c", "set -o pipefail; " + program + "--record /dev/stdout " + ShellQuote(base) +
                 " 2>/dev/null | cat > stdout.gif && { " + program + "--record /dev/fd/3 " +
                 ShellQuote(base) + " 3>&1 1>/dev/null; } | cat > fd.gif"},
      folder_);
  EXPECT_EQ(piped.status, 0) << piped.err;
  for (const char* name : {"stdout.gif", "fd.gif"}) {
    const GifMovie movie = ReadGif(folder_ + "/" + name);
    EXPECT_EQ(movie.error, "") << name;
    EXPECT_GE(movie.frames.size(), 4u) << name;
  }

  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string pts = ::ptsname(terminal);
  for (const std::string& name : {std::string("/dev/stdout"), std::string("/dev/fd/1"), pts}) {
    RunningProgram started = StartProgram(
        kProgram,
        {"--display", "none", "--frames", "3", "--record", name, "--record-format", "gif", base},
        folder_, {}, "exec >" + ShellQuote(pts));
    const auto run = started.WaitFor(kHandshakeMs);  // a recording taken would fill the terminal
    ASSERT_TRUE(run) << name << " was taken";
    EXPECT_EQ(run->status, 64) << name;
    EXPECT_EQ(run->err,
              "ziduriz: a recording is not written to a terminal: redirect standard "
              "output, or name a file\n")
        << name;
  }
  ::close(terminal);
}

// In a folder where every user may make files but only their own are theirs to replace
// (/tmp), another user's recording is refused before the run, not after it.
TEST_F(ProgramTest, GivenAnotherUsersFileInAStickyFolder_WhenForced_ThenItIsRefusedBeforeTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::string base = Fixture("pic");
  const std::string shared = folder_ + "/shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  for (const mode_t mode : {0644, 0666}) {
    SCOPED_TRACE(mode);
    WriteBytes(shared + "/x.gif", {1, 2, 3});
    ASSERT_EQ(::chmod((shared + "/x.gif").c_str(), mode), 0);
    const ProgramRun run =
        RunProgram("/usr/bin/setpriv",
                   {"--reuid=nobody", "--regid=nogroup", "--clear-groups", kProgram, "--display",
                    "none", "--frames", "3", "--record", "x.gif", "--force", base},
                   shared);
    EXPECT_EQ(run.status, 73) << run.err;
    EXPECT_EQ(run.err,
              "ziduriz: 'x.gif' is another user's file in a folder where only its owner "
              "may replace it\n");
    EXPECT_EQ(run.out, "") << "the run did not start";
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(shared))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"x.gif"});
  }
}

// Killed outright while it records, or crashed, a run leaves neither the recording nor
// anything of it.
TEST_F(ProgramTest, GivenARecordingRun_WhenKilledOrCrashed_ThenNothingIsLeft) {
  const std::string base = Fixture("pic");
  for (const int signal_number : {SIGKILL, SIGSEGV}) {
    for (const char* name : {"k.gif", "k.mp4", "k.webm", "k.mkv"}) {
      SCOPED_TRACE(std::string(name) + ", " + strsignal(signal_number));
      // A small size, so that even a slow build's encoder has written soon.
      RunningProgram program = StartProgram(kProgram,
                                            {"--display", "none", "--frames", "100000", "--record",
                                             name, "--record-size", "320x240", base},
                                            folder_, {"ASAN_OPTIONS=handle_segv=0"});
      ASSERT_TRUE(WaitUntil([&] { return WritingAnOutputIn(program.pid(), folder_, 1000); }))
          << "never recorded";
      ::kill(program.pid(), signal_number);
      program.Wait();
      EXPECT_EQ(Listing(), (std::set<std::string>{"pic.dat", "pic.pal"}));
    }
  }
}

// A name that cannot be printed (a line break, a terminal's control sequence) is shown quoted
// as a shell reads it back, so that a message stays one line and sends the terminal nothing.
TEST_F(ProgramTest,
       GivenNamesThatCannotBePrinted_WhenTheyAreReported_ThenEachMessageIsOneQuotedLine) {
  const ProgramRun missing = Run({"--display", "none", "no\nthere\x1b[31m"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err,
              MatchesRegex("Runtime error 002 at [0-9A-F:]+\\.\n"
                           "ziduriz: cannot open 'no'\\$'\\\\n''there'\\$'\\\\033''\\[31m\\.dat': "
                           "No such file or directory\n"));
  const ProgramRun record = Run({"--display", "none", "--frames", "1", "--record",
                                 folder_ + "/no\nfolder/x\x1b.gif", Fixture("pic")});
  EXPECT_EQ(record.status, 73);
  EXPECT_EQ(std::count(record.err.begin(), record.err.end(), '\n'), 1) << record.err;
  EXPECT_EQ(record.err.find('\x1b'), std::string::npos) << record.err;
  EXPECT_THAT(record.err, HasSubstr("'$'\\n''folder/x'$'\\033''.gif'"));
}

// A recording whose name another program takes while the run goes on is refused at the end,
// as one that was there at the start is refused at the beginning: 73, and that file kept.
TEST_F(ProgramTest, GivenARecordingsNameTakenDuringTheRun_WhenTheRunEnds_ThenItIsRefusedWith73) {
  const std::string base = Fixture("late");
  std::filesystem::remove(base + ".dat");
  ASSERT_EQ(::mkfifo((base + ".dat").c_str(), 0600), 0);
  const int writer = ::open((base + ".dat").c_str(), O_RDWR);
  RunningProgram program = StartProgram(
      kProgram, {"--display", "none", "--frames", "2", "--record", "late.gif", base}, folder_);
  ASSERT_TRUE(WaitUntil([&] { return BlockedReading(program.pid(), base + ".dat"); }))
      << BlockedCall(program.pid());
  WriteBytes(folder_ + "/late.gif", {7, 7, 7});  // someone else's, made meanwhile
  const std::vector<unsigned char> picture(64000, 1);
  ASSERT_EQ(::write(writer, picture.data(), picture.size()), 64000);
  const auto run = program.WaitFor(kHandshakeMs);
  ::close(writer);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 73) << run->err;
  EXPECT_EQ(run->err, "ziduriz: 'late.gif' already exists (--force replaces it)\n");
  EXPECT_EQ(ReadBytes(folder_ + "/late.gif"), (std::vector<unsigned char>{7, 7, 7}));
}

// A run cut short whose recording cannot be completed after all (its name taken meanwhile)
// says so in one more line and ends as the signal ends it; the other program's file is kept.
TEST_F(ProgramTest,
       GivenARecordingThatCannotBeCompleted_WhenASignalCutsTheRunShort_ThenALineSaysSo) {
  const std::string base = Fixture("taken");
  const ProgramRun run = RunProgramAndSignal(
      kProgram, {"--display", "none", "--frames", "100000", "--record", "taken.gif", base}, folder_,
      SIGTERM, [this](pid_t pid) {
        if (!WritingAnOutputIn(pid, folder_, 1000)) return false;
        WriteBytes(folder_ + "/taken.gif", {7, 7, 7});
        return true;
      });
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.err,
            "ziduriz: 'taken.gif' already exists (--force replaces it)\n"
            "ziduriz: stopped by Terminated\n");
  EXPECT_EQ(ReadBytes(folder_ + "/taken.gif"), (std::vector<unsigned char>{7, 7, 7}));
  EXPECT_EQ(Listing(), (std::set<std::string>{"taken.dat", "taken.pal", "taken.gif"}));
}

}  // namespace
