#include "program/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "host/backends/none/none.h"
#include "host/backends/terminal/terminal.h"
#include "host/clock.h"
#include "host/host.h"
#include "host/host_control.h"
#include "program/options.h"
#include "rotozoom/rotozoom.h"
#include "toolbox/errors.h"
#include "toolbox/output.h"
#if ZIDURIZ_WITH_GIF
#include "host/backends/gif/gif_recorder.h"
#endif
#if ZIDURIZ_WITH_VIDEO
#include "host/backends/video/video_module.h"
#endif
#if ZIDURIZ_WITH_WINDOW
#include "host/backends/window/window_module.h"
#endif
#if ZIDURIZ_WITH_VIDEO || ZIDURIZ_WITH_WINDOW
#include "program/modules.h"
#endif

namespace {

[[noreturn]] void Fail(const std::string& message, int status) {
  std::fprintf(stderr, "ziduriz: %s\n", message.c_str());
  std::exit(status);
}

void ChooseRenderPath() {
  const char* wanted = std::getenv("ZIDURIZ_RENDER_PATH");
  if (wanted == nullptr || *wanted == '\0') return;
  std::string known;
  for (const RenderPath path : kRenderPaths) {
    if (std::string_view(wanted) == RenderPathName(path)) {
      if (SelectRenderPath(path)) return;
      Fail("the render path " + Quoted(wanted) + " does not run on this CPU or in this build",
           kExitUnavailable);
    }
    known += known.empty() ? "" : ", ";
    known += RenderPathName(path);
  }
  Fail("unknown render path " + Quoted(wanted) + " in ZIDURIZ_RENDER_PATH; the paths are: " + known,
       kExitUsage);
}

Clock& RealTime() {
  static MonotonicClock clock;
  return clock;
}

#if ZIDURIZ_WITH_WINDOW
// ZIDURIZ_WINDOW_PATH (renderer or surface) makes the window present one way whatever it
// would have chosen, to compare the two and to test both.
PresentPath ChosenPresentPath() {
  const char* wanted = std::getenv("ZIDURIZ_WINDOW_PATH");
  if (wanted == nullptr || *wanted == '\0') return PresentPath::kAutomatic;
  if (std::string_view(wanted) == "renderer") return PresentPath::kRenderer;
  if (std::string_view(wanted) == "surface") return PresentPath::kSurface;
  throw BackendError("unknown window path " + Quoted(wanted) +
                         " in ZIDURIZ_WINDOW_PATH; the paths are: renderer, surface",
                     kExitUsage);
}

// What Ctrl+F6 records with, made at the first press. The size and quality options are the
// window's recordings' when --record takes none.
RecorderFactory LiveRecorderFactory([[maybe_unused]] const ProgramOptions& options) {
#if ZIDURIZ_WITH_VIDEO
  LiveRecordingSetup live;
  if (options.record.empty()) {
    if (options.record_size) live.size = *options.record_size;
    live.quality = options.record_quality;
  }
  return [live]() -> std::unique_ptr<SwitchedRecorder> {
    return LoadedVideo().make_live_recorder(live, RealTime());
  };
#else
  return []() -> std::unique_ptr<SwitchedRecorder> {
    throw BackendError("this build of ziduriz cannot record video", kExitUnavailable);
  };
#endif
}

std::unique_ptr<Backend> MakeWindow(const ProgramOptions& options, PresentPath present) {
  WindowSetup setup;
  setup.aspect = options.aspect;
  setup.scale = options.scale;
  setup.fullscreen = options.fullscreen;
  setup.speed = options.speed;
  if (options.root) setup.target = WindowTarget::kRoot;
  if (options.window_id != 0) {
    setup.target = WindowTarget::kGiven;
    setup.window_id = options.window_id;
  }
  setup.present = present;
  // A screensaver's given window takes no keys, so it records nothing.
  if (!DrawsIntoAGivenWindow(options)) setup.make_recorder = LiveRecorderFactory(options);
  return LoadedWindow().make_window(setup, RealTime());
}
#endif

std::unique_ptr<Backend> MakeTerminal(const ProgramOptions& options) {
  return MakeTerminalBackend(options.speed, options.terminal_graphics, options.terminal_colours,
                             RealTime());
}

std::unique_ptr<Backend> MakeDisplay(const ProgramOptions& options) {
  const std::string& name = options.display;
#if ZIDURIZ_WITH_WINDOW
  // Read first: a wrong value is an error even where no window can be had.
  const PresentPath present = ChosenPresentPath();
#endif
  if (name == "none") return std::make_unique<NoneBackend>();
  if (name == "terminal") return MakeTerminal(options);
  if (name == "window" || DrawsIntoAGivenWindow(options)) {
#if ZIDURIZ_WITH_WINDOW
    return MakeWindow(options, present);
#else
    throw BackendError("this build of ziduriz has no window display", kExitUnavailable);
#endif
  }
  if (name.empty()) {
    // Standard output that a recording takes is no terminal to draw in.
    const bool terminal_free = options.record != "-" && ::isatty(STDOUT_FILENO) != 0;
#if ZIDURIZ_WITH_WINDOW
    if (DisplayServerNamed()) {
      try {
        return MakeWindow(options, present);
      } catch (const BackendError&) {
        // Named but not reachable: try the terminal, then give the same advice as without one.
      }
    }
#endif
    if (terminal_free) return MakeTerminal(options);
    throw BackendError(
        "no display is available to show the demonstration: no display server is reachable "
        "and standard output is not a terminal; use --display terminal in a terminal, or "
        "--display none --frames 600 --record FILE.gif to keep what it shows",
        kExitUnavailable);
  }
  throw BackendError(
      "unknown display " + Quoted(name) + "; the displays are: window, terminal, none", kExitUsage);
}

// Whether a recording into `path` goes where standard output goes ("-", /dev/stdout, a name
// of the same pipe or file), so that the console's lines must go elsewhere.
bool WritesToStandardOutput(const std::string& path) {
  if (path == "-") return true;
  if (path.empty()) return false;
  struct stat output {
  }, recording{};
  return ::fstat(STDOUT_FILENO, &output) == 0 && ::stat(path.c_str(), &recording) == 0 &&
         output.st_dev == recording.st_dev && output.st_ino == recording.st_ino;
}

// Whether a recording into `path` goes into a file (one there already or to be made), not a
// pipe, a device or standard output.
bool NamesAFile(const std::string& path) {
  if (path == "-") return false;
  struct stat status {};
  return ::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

// Whether `path` is a terminal: "-" for standard output, or a name of one (/dev/tty,
// /dev/stdout or /dev/fd/1 while that is a terminal, /dev/pts/N).
bool NamesATerminal(const std::string& path) {
  if (path == "-") return ::isatty(STDOUT_FILENO) != 0;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool terminal = ::isatty(fd) != 0;
  ::close(fd);
  return terminal;
}

std::unique_ptr<Backend> MakeRecorder([[maybe_unused]] const RecordingSetup& recording) {
  if (NamesATerminal(recording.path)) {
    throw BackendError(
        "a recording is not written to a terminal: redirect standard output, or "
        "name a file",
        kExitUsage);
  }
  if (IsVideo(recording.format)) {
#if ZIDURIZ_WITH_VIDEO
    return LoadedVideo().make_recorder(recording);
#else
    throw BackendError("this build of ziduriz cannot record video", kExitUnavailable);
#endif
  }
#if ZIDURIZ_WITH_GIF
  return std::make_unique<GifRecorder>(recording);
#else
  throw BackendError("this build of ziduriz cannot record", kExitUnavailable);
#endif
}

// The display, then the recorder of --record. `inputs`: the files the demonstration will
// read, which no output may replace.
void MakeBackends(const ProgramOptions& options, const std::vector<std::string>& inputs,
                  MachineSetup& setup) {
  std::vector<std::unique_ptr<Backend>>& backends = setup.backends;
  backends.push_back(MakeDisplay(options));
  if (!options.record.empty()) {
    // Nobody watches to press a key, and a file, unlike a pipe's reader, never says it has
    // enough: such a run would fill the disk.
    if (options.display == "none" && options.frames == 0 && NamesAFile(options.record)) {
      throw BackendError(
          "a recording into a file with --display none never ends: give --frames N as well "
          "(600 frames are 12 seconds at 50 a second)",
          kExitUsage);
    }
    RecordingSetup recording;
    recording.path = options.record;
    recording.replace = options.force;
    recording.inputs = inputs;
    recording.passes_per_second = options.speed.RecordedPassesPerSecond();
    recording.format = options.record_format;
    if (options.record_size) recording.size = *options.record_size;
    recording.quality = options.record_quality;
    backends.push_back(MakeRecorder(recording));
  }
}

}  // namespace

void StartProgram(int argc, char** argv) {
  HoldStandardDescriptors();
  ChooseRenderPath();
  AddVersionLine(ZIDURIZ_LICENCE_NOTICE);
  AddVersionLine(std::string("render path: ") + RenderPathName(SelectedRenderPath()));
#if ZIDURIZ_WITH_GIF
  AddVersionLine("GIF recordings: " + GifLibraryVersion());
#endif
  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    std::exit(kExitUsage);
  }
  ProgramOptions options = parsed.options;
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    std::exit(0);
  }
  if (options.version) {
#if ZIDURIZ_WITH_VIDEO
    AddVersionLine(VideoVersionLine());  // here alone: it loads the video libraries
#endif
    std::fputs(VersionText().c_str(), stdout);
    std::exit(0);
  }
  if (const std::string error = ApplyScreensaverWindow(options, std::getenv("XSCREENSAVER_WINDOW"));
      !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(kExitUsage);
  }
  HandleProcessSignals();
  const std::string base = demo::BaseNameFor(
      options.arguments.empty() ? std::nullopt : std::optional(options.arguments.front()));
  MachineSetup setup;
  try {
    MakeBackends(options, {base + ".dat", base + ".pal"}, setup);
  } catch (const BackendError& error) {
    setup = MachineSetup();  // a window that opened goes before the message
    ActOnPendingSignal();    // a signal cut the open of an output short: it is not a failure
    Fail(error.what(), error.status());
  }
  setup.console_on_standard_error = WritesToStandardOutput(options.record);
  setup.arguments = options.arguments;
  setup.frames = options.frames;
  StartMachine(std::move(setup));
}
