/*
 * Gives command lines to ParseOptions and checks the options, the arguments and the error text
 * that come back together in one ParsedOptions. An empty error means success, so the tests check
 * it before they look at the options. Most tests walk a table whose rows pair the words with the
 * expected fields or a piece of the message. Settling the window to draw into takes a second step,
 * ApplyScreensaverWindow, which changes options that were already parsed.
 */
#include "program/options.h"

#include <gtest/gtest.h>

namespace {

// Puts the program's name in front, as the system does. ParseOptions skips that first word, so it
// never shows up among the arguments.
ParsedOptions Parse(const std::vector<std::string>& words) {
  std::vector<std::string> argv{"ziduriz"};
  argv.insert(argv.end(), words.begin(), words.end());
  return ParseOptions(argv);
}

}  // namespace

TEST(ParseOptions, GivenWellFormedCommandLines_WhenParsed_ThenOptionsAndArgumentsAreSplit) {
  // A value may be the next word or follow an equals sign. Words that are neither options nor
  // values are kept as arguments, in their order.
  auto parsed = Parse(
      {"--display", "none", "--frames=600", "--record", "a.gif", "--speed", "max", "pic", "more"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.display, "none");
  EXPECT_EQ(parsed.options.frames, 600u);
  EXPECT_EQ(parsed.options.record, "a.gif");
  EXPECT_EQ(parsed.options.speed, Speed::Max());
  EXPECT_EQ(parsed.options.arguments, (std::vector<std::string>{"pic", "more"}));

  // Everything after "--" is an argument, even a word that looks like an option. Without it,
  // "--odd-name" would be unknown and "--frames" would lack its value.
  parsed = Parse({"--speed", "30", "--", "--odd-name", "--frames"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.speed, Speed::PerSecond(30));
  EXPECT_EQ(parsed.options.arguments, (std::vector<std::string>{"--odd-name", "--frames"}));

  // A lone "-" has no option name, so it counts as an argument.
  EXPECT_EQ(Parse({"-"}).options.arguments, (std::vector<std::string>{"-"}));
  EXPECT_TRUE(Parse({}).options.speed.OwnPace()) << "each display's own pace";
  EXPECT_EQ(Parse({"--speed", "max", "--speed", "7"}).options.speed, Speed::PerSecond(7))
      << "the last one holds";
}

// The first argument does not end the options. Only "pic" and "extra" are left as arguments, since
// the 3 belongs to "--frames".
TEST(ParseOptions, GivenOptionsAfterTheBaseName_WhenParsed_ThenTheyCountAsBefore) {
  const auto parsed = Parse({"pic", "--frames", "3", "extra", "--display=none", "-V", "-h"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.frames, 3u);
  EXPECT_EQ(parsed.options.display, "none");
  EXPECT_TRUE(parsed.options.version);
  EXPECT_TRUE(parsed.options.help);
  EXPECT_EQ(parsed.options.arguments, (std::vector<std::string>{"pic", "extra"}));
}

TEST(ParseOptions, GivenMalformedCommandLines_WhenParsed_ThenOneLineNamesTheProblem) {
  // A missing value and a bad one get different messages. "-5" is taken as the value of
  // "--window-id" although it begins with a dash, and 4294967296 is 2^32, one more than 32 bits
  // hold. The single-dash spellings are reported under their double-dash names, but "-root=yes" is
  // unknown, because that spelling is matched only as a whole word. With both "--root" and
  // "--window-id" given, the message about "--scale" names the latter.
  const struct {
    std::vector<std::string> words;
    std::string says;
  } rows[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x", "pic"}, "unknown option '-x'"},
      {{"pic", "--bogus"}, "unknown option '--bogus'"},
      {{"pic", "extra", "-q"}, "unknown option '-q'"},
      {{"--frames"}, "'--frames' needs a value"},
      {{"pic", "--frames"}, "'--frames' needs a value"},
      {{"--frames", "0"}, "'--frames' takes a whole number"},
      {{"--frames", "12x"}, "'--frames' takes a whole number"},
      {{"--speed", "0"}, "'--speed' takes frames per second"},
      {{"--speed", "fast"}, "'--speed' takes frames per second"},
      {{"--record="}, "'--record' needs a file name"},
      {{"--help=yes"}, "'--help' takes no value"},
      {{"--window-id", "0"}, "'--window-id' takes an X window id"},
      {{"--window-id", "-5"}, "'--window-id' takes an X window id"},
      {{"--window-id", "0x"}, "'--window-id' takes an X window id"},
      {{"--window-id", "0x12g"}, "'--window-id' takes an X window id"},
      {{"--window-id", "4294967296"}, "'--window-id' takes an X window id"},
      {{"--window-id="}, "'--window-id' takes an X window id"},
      {{"--window-id"}, "'--window-id' needs a value"},
      {{"--root=yes"}, "'--root' takes no value"},
      {{"-window-id", "0x"}, "'--window-id' takes an X window id"},
      {{"-window-id"}, "'--window-id' needs a value"},
      {{"-root=yes"}, "unknown option '-root=yes'"},
      {{"--root", "--window-id", "5", "--scale", "2"}, "'--window-id' draws into a window"},
      {{"--root", "--display", "terminal"}, "'--display terminal' does not go with"},
      {{"--window-id", "5", "--record", "a.gif"}, "'--record' does not go with"},
      {{"--root", "--fullscreen"}, "'--fullscreen' does not go with"},
      {{"pic", "--scale", "2", "--root"}, "'--scale' does not go with"},
  };
  for (const auto& row : rows) {
    const ParsedOptions parsed = Parse(row.words);
    // Only a piece of the message is compared, so the rest of its wording may change. The hint at
    // "--help" and the single line are required of every row here.
    EXPECT_NE(parsed.error.find(row.says), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find("--help"), std::string::npos) << "points to --help";
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line";
  }
}

TEST(ParseOptions, GivenTheWindowOptions_WhenWellFormed_ThenTheyAreTakenAndTheBaseNameFollows) {
  const ParsedOptions parsed =
      Parse({"--scale", "3", "--fullscreen", "--aspect=square", "--display", "window", "pic"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.scale, 3u);
  EXPECT_TRUE(parsed.options.fullscreen);
  EXPECT_EQ(parsed.options.aspect, Aspect::kSquare);
  EXPECT_EQ(parsed.options.arguments, std::vector<std::string>{"pic"});

  // A scale of 0 means that none was asked for. It cannot be confused with a request, since
  // "--scale 0" is refused.
  const ParsedOptions defaults = Parse({});
  EXPECT_EQ(defaults.options.scale, 0u);
  EXPECT_FALSE(defaults.options.fullscreen);
  EXPECT_EQ(defaults.options.aspect, Aspect::kFourThree);
  EXPECT_EQ(Parse({"--aspect", "square", "--aspect", "4:3"}).options.aspect, Aspect::kFourThree);
  // The largest scale taken; 17 is refused in the next test.
  EXPECT_EQ(Parse({"--scale=16"}).options.scale, 16u);
}

TEST(ParseOptions, GivenMalformedWindowOptions_WhenParsed_ThenOneLineNamesTheOption) {
  const std::vector<std::vector<std::string>> cases = {
      {"--scale", "0"},     {"--scale", "17"}, {"--scale", "2x"}, {"--scale="},         {"--scale"},
      {"--aspect", "16:9"}, {"--aspect", ""},  {"--aspect"},      {"--fullscreen=yes"},
  };
  for (const auto& words : cases) {
    const ParsedOptions parsed = Parse(words);
    // The message must name the option without its value: "--scale=" is cut to "--scale". Where
    // there is no equals sign, find gives npos and substr keeps the whole word.
    const std::string name = words[0].substr(0, words[0].find('='));
    EXPECT_NE(parsed.error.find(name), std::string::npos) << words[0] << ": " << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
  }
}

TEST(ParseOptions, GivenRecordings_WhenParsed_ThenTheFormatComesFromTheNameOrIsNamed) {
  // The ending is read without regard to case, and only from the last part of the path, so the dot
  // in "dir.x" does not count. A named format wins over the ending. It may also come before
  // "--record", so the format can be settled only once all the words are read.
  const struct {
    std::vector<std::string> words;
    RecordFormat format;
  } rows[] = {
      {{"--record", "a.gif"}, RecordFormat::kGif},
      {{"--record", "dir.x/DEMO.MP4"}, RecordFormat::kMp4},
      {{"--record", "a.webm"}, RecordFormat::kWebm},
      {{"--record", "a.mkv"}, RecordFormat::kMkv},
      {{"--record", "a.gif", "--record-format", "mkv"}, RecordFormat::kMkv},  // named wins
      {{"--record", "-", "--record-format=mp4"}, RecordFormat::kMp4},
      {{"--record-format", "webm", "--record", "/dev/null"}, RecordFormat::kWebm},
      {{}, RecordFormat::kMp4},  // the window's recordings
  };
  for (const auto& row : rows) {
    const ParsedOptions parsed = Parse(row.words);
    // The row without words has no second word to show, so it is kept from being indexed.
    ASSERT_EQ(parsed.error, "") << (row.words.empty() ? "" : row.words[1]);
    EXPECT_EQ(parsed.options.record_format, row.format) << parsed.options.record;
  }
  // The X between the numbers may be a capital. The words for quality stand for numbers: "high" is
  // 100 and "low" is 50, not the bottom of the range, which is 0.
  const ParsedOptions sized =
      Parse({"--record", "a.webm", "--record-size", "640X480", "--record-quality", "high"});
  ASSERT_EQ(sized.error, "");
  EXPECT_EQ(sized.options.record_size, (RecordSize{640, 480}));
  EXPECT_EQ(sized.options.record_quality, 100u);
  EXPECT_EQ(Parse({"--record", "a.mp4", "--record-quality=low"}).options.record_quality, 50u);
  EXPECT_EQ(Parse({"--record", "a.mp4", "--record-quality", "0"}).options.record_quality, 0u);
  EXPECT_EQ(Parse({"--record", "a.gif", "--record-size", "320x200"}).options.record_size,
            (RecordSize{320, 200}));
  // Without "--record-size" the field stays empty instead of holding a default, so a size that was
  // asked for can be told from one that was not.
  EXPECT_EQ(Parse({"--record", "a.mp4"}).options.record_size, std::nullopt);
}

TEST(ParseOptions, GivenRecordingsThatCannotBeMade_WhenParsed_ThenOneLineSaysWhy) {
  // Several rows sit just outside a limit: 8193 is one over the largest side, 319 one under the
  // narrowest GIF, 15 one under the narrowest MP4 and 101 one over the best quality. The same
  // numbers can pass for another format, as the smallest size depends on it. A quality is refused
  // for GIF and MKV even when it is in range. The last row is refused because the recording and
  // the terminal picture would share one stream.
  const struct {
    std::vector<std::string> words;
    std::string says;
  } rows[] = {
      {{"--record", "demo.avi"}, "cannot tell the format of the recording 'demo.avi'"},
      {{"--record", "demo"}, "name it .gif, .mp4, .webm or .mkv, or give --record-format"},
      {{"--record", "my.gif/demo"}, "cannot tell the format"},  // a folder's dot is no extension
      {{"--record", "/dev/null"}, "give --record-format"},
      {{"--record", "-"}, "'--record -' needs --record-format"},
      {{"--record", "a.gif", "--record-format", "avi"}, "takes gif, mp4, webm or mkv, not 'avi'"},
      {{"--record-format", "mp4"}, "'--record-format' needs --record FILE"},
      {{"--record", "a.mp4", "--record-size", "640"}, "takes WIDTHxHEIGHT"},
      {{"--record", "a.mp4", "--record-size", "0x480"}, "takes WIDTHxHEIGHT"},
      {{"--record", "a.mp4", "--record-size", "8193x480"}, "each from 1 to 8192"},
      {{"--record", "a.gif", "--record-size", "319x200"}, "a .gif recording is at least 320x200"},
      {{"--record", "a.mp4", "--record-size", "15x12"}, "a .mp4 recording is at least 16x16"},
      {{"--record", "a.mp4", "--record-quality", "101"}, "low, medium, high or 0 to 100"},
      {{"--record", "a.mp4", "--record-quality", "best"}, "low, medium, high or 0 to 100"},
      {{"--record", "a.gif", "--record-quality", "50"}, ".gif recordings are lossless"},
      {{"--record", "a.mkv", "--record-quality", "50"}, ".mkv recordings are lossless"},
      {{"--record", "-", "--record-format", "mp4", "--display", "terminal"},
       "would both write to standard output"},
  };
  for (const auto& row : rows) {
    const ParsedOptions parsed = Parse(row.words);
    EXPECT_NE(parsed.error.find(row.says), std::string::npos) << row.says << "\n" << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line";
  }
}

TEST(RecordSize, GivenEachFormat_WhenNoSizeIsNamed_ThenAGifKeepsTheScreenAndAVideoIs4By3) {
  EXPECT_EQ(DefaultRecordSize(RecordFormat::kGif), (RecordSize{320, 200}));
  const RecordSize video = DefaultRecordSize(RecordFormat::kWebm);
  // Multiplied crosswise so that no division rounds: 640x480 would pass with 1920 on both sides,
  // while 320x200 would fail with 960 against 800.
  EXPECT_EQ(video.width * 3, video.height * 4) << "4:3";
}

TEST(ParseOptions, GivenTheScreensaverOptions_WhenWellFormed_ThenTheWindowToDrawIntoIsTaken) {
  // Window id 0 stands for none. Ids may be decimal or hexadecimal, with either case of x and of
  // the digits: 44040199 is 0x2a00007 written in decimal, and 4294967295 is the largest that fits.
  // When both options are given, root comes out false in either order, so later code finds one
  // target and not two.
  const struct {
    std::vector<std::string> words;
    bool root;
    uint32_t window_id;
  } rows[] = {
      {{"--root"}, true, 0},
      {{"--root", "--display", "window", "--aspect", "square", "--frames", "9", "pic"}, true, 0},
      {{"--window-id", "0x2a00007"}, false, 0x2a00007},
      {{"--window-id=0XfF"}, false, 255},
      {{"--window-id", "44040199", "pic"}, false, 44040199},
      {{"--window-id", "4294967295"}, false, 4294967295u},
      // A settings dialog's preview: its window wins over the --root of the usual line.
      {{"--root", "--window-id", "0x403AE7"}, false, 0x403AE7},
      {{"--window-id", "0x403AE7", "--root"}, false, 0x403AE7},
      {{"-root", "pic"}, true, 0},
      {{"-window-id", "0x2a00007"}, false, 0x2a00007},
      {{"-root", "-window-id", "12"}, false, 12},
  };
  for (const auto& row : rows) {
    const ParsedOptions parsed = Parse(row.words);
    ASSERT_EQ(parsed.error, "") << row.words[0];
    EXPECT_EQ(parsed.options.root, row.root) << row.words[0];
    EXPECT_EQ(parsed.options.window_id, row.window_id) << row.words[0];
    // True for either kind of target, the root window or an id.
    EXPECT_TRUE(DrawsIntoAGivenWindow(parsed.options)) << row.words[0];
  }
  EXPECT_FALSE(DrawsIntoAGivenWindow(Parse({"pic"}).options));
}

// The variable's text is passed in as a parameter, so the test does not touch the real
// environment. A null pointer stands for a variable that is not set, as getenv reports it.
TEST(ApplyScreensaverWindow, GivenXScreenSaversVariable_WhenApplied_ThenRootMeansItsWindow) {
  // The variable counts only while root is still set, so it neither overrides an id from the
  // command line nor turns a plain run into a screensaver. When it is used, root turns false and
  // the id takes its place: 29360133 is 0x1c00005 in decimal. Text that is no id gives an error
  // and leaves the options as they were.
  const struct {
    const char* name;
    std::vector<std::string> words;
    const char* value;
    bool root;           // afterwards
    uint32_t window_id;  // afterwards
    std::string says;    // in the error; empty: none
  } rows[] = {
      {"not set", {"--root"}, nullptr, true, 0, ""},
      {"empty", {"--root"}, "", true, 0, ""},
      {"set", {"--root", "pic"}, "0x1c00005", false, 0x1c00005, ""},
      {"set, decimal", {"--root"}, "29360133", false, 29360133, ""},
      {"set, without --root", {"pic"}, "0x1c00005", false, 0, ""},
      {"set, with --window-id", {"--window-id", "7"}, "0x1c00005", false, 7, ""},
      {"set, with --root and --window-id",
       {"--root", "--window-id", "7"},
       "0x1c00005",
       false,
       7,
       ""},
      {"not a window id", {"--root"}, "screen", true, 0, "XSCREENSAVER_WINDOW holds 'screen'"},
  };
  for (const auto& row : rows) {
    // Not const, since the next call changes the options in place.
    ParsedOptions parsed = Parse(row.words);
    ASSERT_EQ(parsed.error, "") << row.name;
    const std::string error = ApplyScreensaverWindow(parsed.options, row.value);
    EXPECT_EQ(parsed.options.root, row.root) << row.name;
    EXPECT_EQ(parsed.options.window_id, row.window_id) << row.name;
    // An empty text is found in any string, so a row that expects no error needs a comparison of
    // its own.
    if (row.says.empty()) {
      EXPECT_EQ(error, "") << row.name;
    } else {
      EXPECT_NE(error.find(row.says), std::string::npos) << row.name << ": " << error;
    }
  }
}

TEST(ParseOptions, GivenTheTerminalOptions_WhenWellFormed_ThenEachValueIsTaken) {
  // The colours stay empty unless named, which keeps "not given" apart from the three modes.
  // Neither option needs "--display terminal" beside it, and a repeated one takes its last value,
  // here "auto" after "sixel".
  const struct {
    std::vector<std::string> words;
    TerminalGraphics graphics;
    std::optional<ColourMode> colours;  // nullopt: as COLORTERM says
  } rows[] = {
      {{}, TerminalGraphics::kAuto, std::nullopt},
      {{"--terminal-graphics", "sixel"}, TerminalGraphics::kSixel, std::nullopt},
      {{"pic", "--terminal-graphics=kitty"}, TerminalGraphics::kKitty, std::nullopt},
      {{"--terminal-graphics", "blocks", "--terminal-colours", "16"},
       TerminalGraphics::kBlocks,
       ColourMode::kXterm16},
      {{"--terminal-graphics=sixel", "--terminal-graphics", "auto", "--terminal-colours=256"},
       TerminalGraphics::kAuto,
       ColourMode::kXterm256},
      {{"--terminal-colours", "truecolor"}, TerminalGraphics::kAuto, ColourMode::kTrueColour},
  };
  for (const auto& row : rows) {
    const ParsedOptions parsed = Parse(row.words);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.terminal_graphics, row.graphics);
    EXPECT_EQ(parsed.options.terminal_colours, row.colours);
  }
}

TEST(ParseOptions, GivenMalformedTerminalOptions_WhenParsed_ThenOneLineListsTheValues) {
  // These values must match in case, unlike a recording's ending, so "Sixel" is refused. "auto" is
  // a value for the graphics but not for the colours, where leaving the option out does that job.
  // An empty value after the equals sign is quoted as '', while a missing one gets the message
  // that a value is needed.
  const struct {
    std::vector<std::string> words;
    std::string says;
  } rows[] = {
      {{"--terminal-graphics", "iterm"}, "takes auto, sixel, kitty or blocks, not 'iterm'"},
      {{"--terminal-graphics", "Sixel"}, "not 'Sixel'"},
      {{"--terminal-graphics="}, "not ''"},
      {{"--terminal-graphics"}, "'--terminal-graphics' needs a value"},
      {{"--terminal-colours", "24bit"}, "takes truecolor, 256 or 16, not '24bit'"},
      {{"--terminal-colours", "auto"}, "not 'auto'"},
      {{"--terminal-colours=8"}, "not '8'"},
      {{"pic", "--terminal-colours"}, "'--terminal-colours' needs a value"},
  };
  for (const auto& row : rows) {
    const ParsedOptions parsed = Parse(row.words);
    // The refused value is looked for as it was typed, quotes included, so the user can see which
    // word was meant.
    EXPECT_NE(parsed.error.find(row.says), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
  }
}
