/*
 * Turns the environment and the command line into a running machine: StartProgram settles the
 * render path, parses the options, answers help and version requests, builds the backends and
 * passes them to StartMachine. The Make functions report trouble by throwing BackendError, which
 * StartProgram turns into a message and an exit status, so a wrong setting found here ends the
 * process before the machine starts. Where the window or the recorder is not built in, an explicit
 * request for it throws as well.
 */
#include "driver/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/backends/none/none.h"
#include "host/backends/terminal/terminal.h"
#include "host/clock.h"
#include "host/host.h"
#include "host/host_control.h"
#include "host/options.h"
#include "host/output.h"
#include "rotozoom/rotozoom.h"
#if ZIDURIZ_WITH_RECORDER
#include "host/backends/recorder/recorder.h"
#endif
#if ZIDURIZ_WITH_WINDOW
#include "host/backends/window/window.h"
#endif

namespace {

constexpr uint32_t kRecordingSpeed = 50;  // GIF delays under 2 cs play slowly in most viewers

[[noreturn]] void Fail(const std::string& message, int status) {
  std::fprintf(stderr, "ziduriz: %s\n", message.c_str());
  std::exit(status);
}

// An unset or empty variable leaves the current selection alone. A listed path that
// SelectRenderPath refuses ends with kExitUnavailable, a name not in the list with kExitUsage, so
// the status tells a lacking CPU from a typing error.
void ChooseRenderPath() {
  const char* wanted = std::getenv("ZIDURIZ_RENDER_PATH");
  if (wanted == nullptr || *wanted == '\0') return;
  std::string known;
  for (const RenderPath path : kRenderPaths) {
    if (std::string_view(wanted) == RenderPathName(path)) {
      if (SelectRenderPath(path)) return;
      Fail(std::string("this CPU cannot run the render path '") + wanted + "'", kExitUnavailable);
    }
    // Gathers the names passed over so far; when the loop ends without a match, it holds the whole
    // list for the message below.
    known += known.empty() ? "" : ", ";
    known += RenderPathName(path);
  }
  Fail(std::string("unknown render path '") + wanted +
           "' in ZIDURIZ_RENDER_PATH; the paths are: " + known,
       kExitUsage);
}

// Built at the first call and kept until the process exits, so a backend may hold on to the
// reference. Window and terminal share this one clock.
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
  throw BackendError(std::string("unknown window path '") + wanted +
                         "' in ZIDURIZ_WINDOW_PATH; the paths are: renderer, surface",
                     kExitUsage);
}

std::unique_ptr<Backend> MakeWindow(const HostOptions& options, PresentPath present) {
  WindowSetup setup;
  setup.aspect = options.aspect;
  setup.scale = options.scale;
  setup.fullscreen = options.fullscreen;
  setup.speed = options.speed;
  if (options.root) setup.target = WindowTarget::kRoot;
  // Tested after root, so a window id takes precedence when both are set; 0 stands for no id.
  if (options.window_id != 0) {
    setup.target = WindowTarget::kGiven;
    setup.window_id = options.window_id;
  }
  setup.present = present;
  return std::make_unique<WindowBackend>(setup, RealTime());
}
#endif

std::unique_ptr<Backend> MakeTerminal(const HostOptions& options) {
  return MakeTerminalBackend(options.speed, options.terminal_graphics, options.terminal_colours,
                             RealTime());
}

// The names none and terminal win even when there is a given window to draw into; a given window
// in turn wins over an empty or unknown name.
std::unique_ptr<Backend> MakeDisplay(const HostOptions& options) {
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
#if ZIDURIZ_WITH_WINDOW
    // Only this unnamed case falls back to the terminal: where a window was asked for, the return
    // further up lets the same BackendError travel on to StartProgram.
    if (DisplayServerNamed()) {
      try {
        return MakeWindow(options, present);
      } catch (const BackendError&) {
        // Named but not reachable: try the terminal, then give the same advice as without one.
      }
    }
#endif
    if (::isatty(STDOUT_FILENO) != 0) return MakeTerminal(options);
    throw BackendError(
        "no display is available to show the demonstration: no display server is reachable "
        "and standard output is not a terminal; use --display terminal in a terminal, or "
        "--display none with --record FILE.gif to keep what it shows",
        kExitUnavailable);
  }
  throw BackendError("unknown display '" + name + "'; the displays are: window, terminal, none",
                     kExitUsage);
}

// `inputs`: the files the demonstration will read, which no output may replace.
std::vector<std::unique_ptr<Backend>> MakeBackends(
    const HostOptions& options, [[maybe_unused]] const std::vector<std::string>& inputs) {
  std::vector<std::unique_ptr<Backend>> backends;
  // The display comes first: if it throws, no recorder has been built and no recording has been
  // started.
  backends.push_back(MakeDisplay(options));
  if (!options.record.empty()) {
#if ZIDURIZ_WITH_RECORDER
    RecordingSetup recording;
    recording.path = options.record;
    recording.replace = options.force;
    recording.inputs = inputs;
    // A recording needs a definite rate, so an unset speed and kSpeedMax both become 50 passes a
    // second, which is 100 / 50 = 2 cs a pass; another speed is taken as it is.
    recording.passes_per_second =
        options.speed && *options.speed != kSpeedMax ? *options.speed : kRecordingSpeed;
    backends.push_back(std::make_unique<Recorder>(recording));
#else
    throw BackendError("this build of ziduriz cannot record", kExitUnavailable);
#endif
  }
  return backends;
}

}  // namespace

void StartProgram(int argc, char** argv) {
  HoldStandardDescriptors();
  ChooseRenderPath();
  // Comes after ChooseRenderPath, so that the line names the path really selected, and before
  // VersionText is called below.
  AddVersionLine(std::string("render path: ") + RenderPathName(SelectedRenderPath()));
  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    std::exit(kExitUsage);
  }
  HostOptions options = parsed.options;
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    std::exit(0);
  }
  if (options.version) {
    std::fputs(VersionText().c_str(), stdout);
    std::exit(0);
  }
  if (const std::string error = ApplyScreensaverWindow(options, std::getenv("XSCREENSAVER_WINDOW"));
      !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(kExitUsage);
  }
  HandleProcessSignals();
  // The base name the demonstration will take, as it takes it.
  const std::string base =
      options.arguments.empty() ? DefaultBaseName("ziduriz") : options.arguments.front();
  MachineSetup setup;
  try {
    // A first argument of pics/a makes pics/a.dat and pics/a.pal the inputs. The base must agree
    // with the demonstration's own choice, or the recorder would be told to spare the wrong files.
    setup.backends = MakeBackends(options, {base + ".dat", base + ".pal"});
  } catch (const BackendError& error) {
    Fail(error.what(), error.status());
  }
  setup.arguments = options.arguments;
  setup.frames = options.frames;
  StartMachine(std::move(setup));
}
