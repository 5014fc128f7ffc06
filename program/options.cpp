/*
 * Turns the command line into a ProgramOptions or a single error line, and holds the help and
 * version texts. ParseOptions reads the words from left to right and checks each value alone. Only
 * after the last word does it check options against each other, so their order on the line does
 * not matter for conflicts. ApplyScreensaverWindow works on the parsed result, since it needs to
 * know whether the root window is still wanted. The version text is the program's own line
 * followed by those added before it is asked for.
 */
#include "program/options.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "toolbox/errors.h"

namespace {

// The whole text must be the number: "12x" stops before its end and is refused, as are signs,
// spaces and values too large for 64 bits. Both bounds are inclusive.
std::optional<uint64_t> ParseCount(std::string_view text, uint64_t low, uint64_t high) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// The value named `text` among `choices`; false when there is none.
template <typename Value, std::size_t count>
bool Choose(std::string_view text, const std::pair<const char*, Value> (&choices)[count],
            Value& chosen) {
  // Names must match exactly, including case. Without a match `chosen` keeps what it held, so a
  // caller's default survives.
  for (const auto& [name, value] : choices) {
    if (text == name) {
      chosen = value;
      return true;
    }
  }
  return false;
}

std::string Usage(const std::string& message) {
  return "ziduriz: " + message + " (see ziduriz --help)";
}

// The recording's options against each other and the format; the error line, or empty.
std::string CheckRecording(ProgramOptions& options, std::optional<RecordFormat> named_format) {
  // An empty file name means that no recording was asked for, which is why ParseOptions refuses an
  // empty value for --record.
  if (options.record.empty()) {
    if (named_format) return Usage("'--record-format' needs --record FILE");
    // Size and quality go to the recordings the window starts, which are MP4 files.
    options.record_format = RecordFormat::kMp4;
  } else if (named_format) {
    // A format given by name wins over the file's ending: clip.gif with --record-format mp4
    // becomes an MP4 recording.
    options.record_format = *named_format;
  } else if (const auto format = RecordFormatOfPath(options.record)) {
    options.record_format = *format;
  } else if (options.record == "-") {
    return Usage("'--record -' needs --record-format gif, mp4, webm or mkv");
  } else {
    return Usage("cannot tell the format of the recording " + Quoted(options.record) +
                 " from its name: name it .gif, .mp4, .webm or .mkv, or give --record-format");
  }
  // From here the format is settled, also when there is no --record, so quality and size are
  // checked for recordings started from the window too. Checking them earlier would judge them by
  // the wrong format.
  const RecordFormat format = options.record_format;
  const std::string name = RecordFormatName(format);
  if (options.record_quality && !TakesQuality(format)) {
    return Usage("'--record-quality' is for .mp4 and .webm recordings; ." + name +
                 " recordings are lossless");
  }
  if (options.record_size) {
    // An empty refusal means that the size suits the format; otherwise its text becomes the error
    // line.
    if (const std::string refusal = RecordSizeRefusal(format, *options.record_size);
        !refusal.empty()) {
      return Usage(refusal);
    }
  }
  if (options.record == "-" && options.display == "terminal") {
    return Usage("'--record -' and '--display terminal' would both write to standard output");
  }
  return {};
}

// An X window id as XScreenSaver writes it (0x and hexadecimal digits) or in decimal.
std::optional<uint32_t> ParseWindowId(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    // std::from_chars does not accept a 0x prefix even in base 16, so it is cut off first. A bare
    // "0x" leaves an empty text, which is refused below. Without the prefix, hexadecimal digits
    // are not understood: "2a00007" stops at the "a".
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // Zero is refused because window_id uses it for "no window given". Reading into 64 bits lets a
  // value such as 0x100000000 be seen as too large before the cast could cut it to 0.
  if (text.empty() || error != std::errc() || stop != end || value == 0 || value > UINT32_MAX) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// A screensaver's window is drawn into as it is, and only ever stopped from outside: the
// options that size a window of its own, another display, and a recording (which a stop
// would lose) have no place there. `source` names what asked for it.
std::string ScreensaverConflict(const ProgramOptions& options, const std::string& source) {
  // Only the first conflict found is reported. An explicit --display window is allowed, and a
  // scale of 0 means that --scale was not given.
  std::string other;
  if (!options.display.empty() && options.display != "window") {
    other = Quoted("--display " + options.display);
  } else if (!options.record.empty()) {
    other = "'--record'";
  } else if (options.fullscreen) {
    other = "'--fullscreen'";
  } else if (options.scale != 0) {
    other = "'--scale'";
  }
  if (other.empty()) return {};
  return Usage(source + " draws into a window that is given, which " + other + " does not go with");
}

}  // namespace

// The first malformed word ends parsing, with the options read so far left in place, so `error`
// has to be looked at before `options` is used. When an option is repeated, the last value stands.
ParsedOptions ParseOptions(const std::vector<std::string>& argv) {
  ParsedOptions parsed;
  ProgramOptions& options = parsed.options;
  std::optional<RecordFormat> named_format;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--") {
      // The words after "--" are taken as they are, even those that begin with a dash; "--" itself
      // is dropped.
      options.arguments.insert(options.arguments.end(),
                               argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {  // a word for the demonstration ("-" alone too)
      options.arguments.push_back(arg);
      continue;
    }

    // Screensavers are also run with X programs' single-dash spellings of these two.
    std::string name = arg == "-root" || arg == "-window-id" ? "-" + arg : arg;
    // Stays unset when no value was attached, which keeps "--record" (take the next word) apart
    // from "--record=" (an empty value).
    std::optional<std::string> value;
    if (const std::size_t equals = arg.find('=');
        arg.starts_with("--") && equals != std::string::npos) {
      // The split is at the first equals sign, so --record=a=b.gif names the file a=b.gif.
      // Single-dash spellings are not split: -window-id=5 ends as an unknown option.
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    // A new option needs an entry in one of these two lists and a branch in the chain below. The
    // chain has no final else, so a name that is only listed would be accepted without any effect.
    const bool takes_value = name == "--display" || name == "--frames" || name == "--record" ||
                             name == "--record-format" || name == "--record-size" ||
                             name == "--record-quality" || name == "--speed" || name == "--scale" ||
                             name == "--aspect" || name == "--terminal-graphics" ||
                             name == "--terminal-colours" || name == "--window-id";
    const bool is_flag = name == "--help" || name == "-h" || name == "--version" || name == "-V" ||
                         name == "--fullscreen" || name == "--force" || name == "--root";
    if (!takes_value && !is_flag) {
      parsed.error = Usage("unknown option " + Quoted(name));
      return parsed;
    }
    if (is_flag && value) {
      parsed.error = Usage("option " + Quoted(name) + " takes no value");
      return parsed;
    }
    if (takes_value && !value) {
      if (i + 1 >= argv.size()) {
        parsed.error = Usage("option " + Quoted(name) + " needs a value");
        return parsed;
      }
      // The next word is the value whatever it looks like, which is what lets "--record -" work;
      // it also means that "--record --force" names a file called --force. The increment keeps the
      // loop from reading the value again as a word of its own.
      value = argv[++i];
    }

    // Options that take a value have one from here on, so the branches may dereference it. Help
    // and version only set a flag: parsing goes on, and a later mistake is still reported.
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--version" || name == "-V") {
      options.version = true;
    } else if (name == "--fullscreen") {
      options.fullscreen = true;
    } else if (name == "--force") {
      options.force = true;
    } else if (name == "--root") {
      options.root = true;
    } else if (name == "--window-id") {
      const auto id = ParseWindowId(*value);
      if (!id) {
        parsed.error = Usage(
            "'--window-id' takes an X window id (such as 0x2a00007 or 44040199), "
            "not " +
            Quoted(*value));
        return parsed;
      }
      options.window_id = *id;
    } else if (name == "--display") {
      options.display = *value;
    } else if (name == "--record") {
      if (value->empty()) {
        parsed.error = Usage("option '--record' needs a file name");
        return parsed;
      }
      options.record = *value;
    } else if (name == "--record-format") {
      const auto format = RecordFormatNamed(*value);
      if (!format) {
        parsed.error =
            Usage("'--record-format' takes gif, mp4, webm or mkv, not " + Quoted(*value));
        return parsed;
      }
      // Kept apart from options.record_format so that CheckRecording can tell a format that was
      // asked for from a default.
      named_format = format;
    } else if (name == "--record-size") {
      // Only the form and range are checked here. Whether the format can take this size waits for
      // CheckRecording, as --record may still follow on the line.
      options.record_size = ParseRecordSize(*value);
      if (!options.record_size) {
        parsed.error = Usage("'--record-size' takes WIDTHxHEIGHT, each from 1 to " +
                             std::to_string(kMaxRecordSide) + ", not " + Quoted(*value));
        return parsed;
      }
    } else if (name == "--record-quality") {
      options.record_quality = ParseRecordQuality(*value);
      if (!options.record_quality) {
        parsed.error =
            Usage("'--record-quality' takes low, medium, high or 0 to 100, not " + Quoted(*value));
        return parsed;
      }
    } else if (name == "--frames") {
      const auto frames = ParseCount(*value, 1, UINT64_MAX);
      if (!frames) {
        parsed.error =
            Usage("'--frames' takes a whole number of frames, 1 or more, not " + Quoted(*value));
        return parsed;
      }
      options.frames = *frames;
    } else if (name == "--speed") {
      const auto speed = Speed::Parse(*value);
      if (!speed) {
        parsed.error =
            Usage("'--speed' takes frames per second (1 to " +
                  std::to_string(Speed::kMaxPassesPerSecond) + ") or 'max', not " + Quoted(*value));
        return parsed;
      }
      options.speed = *speed;
    } else if (name == "--scale") {
      // The lower bound of 1 leaves 0 free to mean that no scale was given.
      const auto scale = ParseCount(*value, 1, kMaxScale);
      if (!scale) {
        parsed.error = Usage("'--scale' takes a whole number from 1 to " +
                             std::to_string(kMaxScale) + ", not " + Quoted(*value));
        return parsed;
      }
      options.scale = static_cast<uint32_t>(*scale);
    } else if (name == "--aspect") {
      if (*value == "4:3") {
        options.aspect = Aspect::kFourThree;
      } else if (*value == "square") {
        options.aspect = Aspect::kSquare;
      } else {
        parsed.error = Usage("'--aspect' takes 4:3 or square, not " + Quoted(*value));
        return parsed;
      }
    } else if (name == "--terminal-graphics") {
      const std::pair<const char*, TerminalGraphics> choices[] = {
          {"auto", TerminalGraphics::kAuto},
          {"sixel", TerminalGraphics::kSixel},
          {"kitty", TerminalGraphics::kKitty},
          {"blocks", TerminalGraphics::kBlocks}};
      if (!Choose(*value, choices, options.terminal_graphics)) {
        parsed.error = Usage("'--terminal-graphics' takes auto, sixel, kitty or blocks, not " +
                             Quoted(*value));
        return parsed;
      }
    } else if (name == "--terminal-colours") {
      const std::pair<const char*, ColourMode> choices[] = {{"truecolor", ColourMode::kTrueColour},
                                                            {"256", ColourMode::kXterm256},
                                                            {"16", ColourMode::kXterm16}};
      // Choose writes to a plain ColourMode, so the option is set from this local and only after a
      // match.
      ColourMode colours{};
      if (Choose(*value, choices, colours)) {
        options.terminal_colours = colours;
      } else {
        parsed.error =
            Usage("'--terminal-colours' takes truecolor, 256 or 16, not " + Quoted(*value));
        return parsed;
      }
    }
  }
  // A settings dialog previews a screensaver by adding --window-id to its usual --root
  // line: the window named wins.
  if (options.window_id != 0) options.root = false;
  // At most one of the two checks runs, and the message names the option that took effect: with
  // both given, root has just been cleared and --window-id is blamed.
  if (options.root) {
    parsed.error = ScreensaverConflict(options, "'--root'");
  } else if (options.window_id != 0) {
    parsed.error = ScreensaverConflict(options, "'--window-id'");
  }
  // A screensaver conflict found above is kept and not overwritten. CheckRecording also sets the
  // recording's format, so that is settled only when it runs.
  if (parsed.error.empty()) parsed.error = CheckRecording(options, named_format);
  return parsed;
}

// Holds before and after ApplyScreensaverWindow alike, since that call replaces root with a window
// id and never leaves both unset.
bool DrawsIntoAGivenWindow(const ProgramOptions& options) {
  return options.root || options.window_id != 0;
}

// Call it after ParseOptions with the variable's value, or null when it is unset. Unset or empty
// keeps the root window, and without --root the value is not even read, so an id from --window-id
// is not replaced. With --root and "0x2a00007", window_id becomes 44040199 and root false.
std::string ApplyScreensaverWindow(ProgramOptions& options, const char* value) {
  if (!options.root || value == nullptr || *value == '\0') return {};
  const auto id = ParseWindowId(value);
  // A bad value leaves the options as they were. The message omits the pointer to --help that
  // Usage adds, because the mistake is in the environment and not on the command line.
  if (!id) {
    return "ziduriz: XSCREENSAVER_WINDOW holds " + Quoted(value) + ", which is not an X window id";
  }
  // The screensaver's own window, in place of the root.
  options.window_id = *id;
  options.root = false;
  return {};
}

// The text is printed exactly as typed, line breaks included, and must not contain a closing
// parenthesis directly followed by a double quote, which would end the literal. Names, ranges and
// defaults are written out by hand, so a change to the parser has to be repeated here.
std::string HelpText() {
  return R"(Usage: ziduriz [OPTION]... [BASENAME]

A rotating, zooming, colour-cycling picture, as on a VGA screen.
Shows the picture BASENAME.dat (320 x 200 bytes of colour indices) with the palette
BASENAME.pal (256 x red, green, blue levels of 0 to 63). Without BASENAME it shows
its own picture, ziduriz. Any key ends the demonstration.

Options (anywhere on the command line; "--" ends them):
  --display NAME   where to show it: window (the default on a desktop), terminal (this
                   terminal, in colour; the default elsewhere when standard output is
                   a terminal), or none (nothing is shown; for recordings and tests)
  --frames N       press a key at the N-th frame: exactly N frames are drawn
  --record FILE    write what the screen shows to FILE, in the emulated machine's time:
                   .gif an animated GIF; .mp4 H.264 video for any player or video site;
                   .webm VP9 video; .mkv lossless FFV1 video, every pixel exact. FILE
                   appears when the run ends normally; a device or pipe is written
                   straight through; - is standard output (the closing lines then go to
                   standard error), where MP4 is fragmented so that no seeking is needed
  --record-format F  gif, mp4, webm or mkv, whatever FILE's name is
  --record-size WxH  the recording's size: a GIF is 320x200 by default (larger sizes
                   repeat its pixels), a video 1600x1200, 4:3 with each pixel 5 x 6;
                   a 16:10 size such as 640x400 keeps the pixels square
  --record-quality Q  for .mp4 and .webm: low, medium, high or 0 to 100 (default 75)
  --force          let --record replace an existing file (never a file the run reads)
  --speed N|max    frames per second of the emulated machine (window: one a display
                   refresh; terminal: 30; recordings: 50)
  --scale N        window size: N times 320 x 240, or 320 x 200 with square pixels
                   (default: the largest that fits the screen)
  --fullscreen     start the window in full screen
  --aspect A       4:3 (as a VGA monitor showed it; the default) or square pixels
  --terminal-graphics auto|sixel|kitty|blocks
                   how the terminal display draws: in pixels where the terminal can
                   (auto, the default: it is asked), as sixel images or in the kitty
                   graphics protocol, or in half blocks of text
  --terminal-colours truecolor|256|16
                   the colours of half blocks (default: 24-bit where COLORTERM says
                   truecolor or 24bit, 256 otherwise); fewer are dithered
  --root, -root    as a screensaver: draw into the X root window, or into the window
                   XScreenSaver names in XSCREENSAVER_WINDOW, instead of opening one
  --window-id, -window-id ID
                   as a screensaver: draw into the X window ID (0x-hexadecimal or
                   decimal) instead of opening one; it wins over --root
  -h, --help       show this help and end
  -V, --version    show the version and end

In the window: Alt+Enter switches full screen on and off, Ctrl+F5 saves the screen as
two PNG files in the current folder (320 x 200 with its palette, and a 4:3 copy), Ctrl+F6
starts and stops a recording of what the window shows, as ziduriz-DATE-TIME.mp4 in the
current folder (--record-size and --record-quality apply when there is no --record),
Pause halts until the next key or Pause again (which are not handed on), and Ctrl+C,
Ctrl+Break or closing the window end at once.

As a screensaver (--root or --window-id), the picture fills the given window at 4:3 with
black bars and no key is taken; SIGTERM, the window's destruction or the display's going
away end it at once with status 0 and no message.

Exit status: 0 after a normal run; when a file cannot be read, the runtime's error number:
2, 3, 4, 5, 100, 152, 162 or the system's own error number; 64 for a malformed command
line or a recording that cannot be made as asked; 69 when no display, or no encoder for
the recording, is available, or the display connection is lost; 71 when memory runs out;
73 when the recording is refused or cannot be created, 74 when it cannot be written;
128 + N after signal N; 255 after the break key (also when another program destroys the
window).
)";
}

namespace {
// A static inside a function is built at its first use, so lines can be added even while other
// static objects are still being set up.
std::string& ExtraVersionLines() {
  static std::string lines;
  return lines;
}
}  // namespace

// Takes the line without its line break. Lines appear in the order they were added, and adding one
// twice shows it twice.
void AddVersionLine(const std::string& line) {
  ExtraVersionLines() += line + "\n";
}

// ZIDURIZ_VERSION has to be a string literal, as it is joined to its neighbours at compile time.
// Lines added after this call are not in the text it returned.
std::string VersionText() {
  return "ziduriz " ZIDURIZ_VERSION "\n" + ExtraVersionLines();
}
