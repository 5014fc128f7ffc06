// The ziduriz program's command line, read by its start-up (and by the web page's).
//
// ParseOptions reads argv as GNU programs do: options may stand anywhere, before or after
// the base name, and "--" ends them. The words that are not options (and everything after
// "--") are left for the demonstration, in their order. A malformed command line gives a
// ParsedOptions whose `error` is one line for the user; the caller prints it and ends with
// kExitUsage. So does a recording whose format cannot be told (a name without a known
// extension and no --record-format), a size or quality its format cannot take, and
// --record - with --display terminal (both would write to standard output). Nothing here
// prints or exits.
#ifndef ZIDURIZ_PROGRAM_OPTIONS_H
#define ZIDURIZ_PROGRAM_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/backends/terminal/terminal_modes.h"
#include "host/backends/window/window_layout.h"
#include "host/recording.h"
#include "host/speed.h"

inline constexpr uint32_t kMaxScale = 16;

struct ProgramOptions {
  std::string display;  // empty: chosen by what is reachable
  uint64_t frames = 0;  // 0: run until a real key
  std::string record;   // the recording to write ("-": standard output), empty for none
  RecordFormat record_format = RecordFormat::kGif;  // with `record`: named or by its extension
  std::optional<RecordSize> record_size;            // nullopt: the format's default
  std::optional<uint32_t> record_quality;           // nullopt: the codec's default
  bool force = false;                               // the recording may replace an existing file
  Speed speed;
  uint32_t scale = 0;  // window size in multiples of the aspect's base; 0: largest that fits
  bool fullscreen = false;
  Aspect aspect = Aspect::kFourThree;
  TerminalGraphics terminal_graphics = TerminalGraphics::kAuto;
  std::optional<ColourMode> terminal_colours;  // nullopt: as COLORTERM says
  // A screensaver: draw into the X root window (--root; XScreenSaver's window instead,
  // through ApplyScreensaverWindow), or into the X window of another program (--window-id,
  // which wins when both are given), instead of opening a window of its own. 0: no given
  // window. The X programs' spellings -root and -window-id are taken too.
  bool root = false;
  uint32_t window_id = 0;
  bool help = false;
  bool version = false;
  std::vector<std::string> arguments;  // what the demonstration sees as its command line
};

struct ParsedOptions {
  ProgramOptions options;
  std::string error;  // empty when the command line is well-formed
};

ParsedOptions ParseOptions(const std::vector<std::string>& argv);

// Whether the options make the window a screensaver's: --root or a given window.
bool DrawsIntoAGivenWindow(const ProgramOptions& options);

// XScreenSaver runs its screensavers with --root and names the window they are to draw into
// in XSCREENSAVER_WINDOW (`value`: nullptr or empty when it is not set). With --root, that
// window is taken instead of the root window. Returns an error line (for kExitUsage) when
// the value is not a window id; empty otherwise.
std::string ApplyScreensaverWindow(ProgramOptions& options, const char* value);

// The text of --help, and of --version (with any lines the program added).
std::string HelpText();
std::string VersionText();
void AddVersionLine(const std::string& line);

#endif  // ZIDURIZ_PROGRAM_OPTIONS_H
