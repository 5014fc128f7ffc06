/*
 * Turns the host options into the backends of a run: one display, then a recorder if a recording
 * path is set.
 */
#include "host/backends/select.h"

#include <unistd.h>

#include <string>

#include "host/backends/none.h"
#include "host/backends/recorder.h"
#include "host/backends/terminal.h"
#include "host/backends/window.h"

namespace {

// At 50 passes per second one pass lasts exactly 2 cs; 100 would make it 1 cs.
constexpr uint32_t kRecordingSpeed = 50;  // GIF delays under 2 cs play slowly in most viewers

// A display asked for by name has no fallback: its BackendError reaches the caller. Only an empty
// name tries one display after another.
std::unique_ptr<Backend> MakeDisplay(const HostOptions& options) {
  const std::string& name = options.display;
  if (name == "none") return std::make_unique<NoneBackend>();
  if (name == "window") return std::make_unique<WindowBackend>(options);
  if (name == "terminal") return MakeTerminalBackend(options);
  if (name.empty()) {
    if (DisplayServerNamed()) {
      try {
        return std::make_unique<WindowBackend>(options);
      } catch (const BackendError&) {
        // Named but not reachable: try the terminal, then give the same advice as without one.
      }
    }
    // Outside the try, so an error from the terminal backend keeps its own message instead of the
    // advice below.
    if (::isatty(STDOUT_FILENO) != 0) return MakeTerminalBackend(options);
    throw BackendError(
        "no display is available to show the demonstration: no display server is reachable "
        "and standard output is not a terminal; use --display terminal in a terminal, or "
        "--display none with --record FILE.gif to keep what it shows",
        kExitUnavailable);
  }
  throw BackendError("unknown display '" + name + "'; the displays are: window, terminal, none",
                     kExitUsage);
}

}  // namespace

std::vector<std::unique_ptr<Backend>> MakeBackends(const HostOptions& options) {
  std::vector<std::unique_ptr<Backend>> backends;
  backends.push_back(MakeDisplay(options));
  // Made after the display, so a display that throws leaves no recording begun.
  if (!options.record.empty()) {
    backends.push_back(
        std::make_unique<Recorder>(options.record, options.speed.value_or(kRecordingSpeed)));
  }
  return backends;
}
