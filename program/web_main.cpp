// The ziduriz program in a web page, the web build's counterpart of main.cpp and
// startup.cpp: the page turns its address into a command line (web/page.js), the machine is
// started with the web backend alone, and the demonstration runs on it.
//
// The command line takes the options that mean something in a page (--frames,
// --speed) and one of its own, --stop N: hold the run at pass N, for the page's tests. A
// malformed one ends the program with kExitUsage and one line on standard error, which the
// page shows. No signal ever comes in a page, so none is handled.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/backends/web/web_backend.h"
#include "host/host_control.h"
#include "program/options.h"
#include "toolbox/errors.h"

namespace {

[[noreturn]] void FailUsage(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kExitUsage);
}

// Takes --stop N (or --stop=N) out of the command line, wherever it stands before "--".
uint64_t TakeStopPass(std::vector<std::string>& args) {
  uint64_t stop = 0;
  for (std::size_t i = 1; i < args.size() && args[i] != "--";) {
    std::string value;
    std::size_t taken = 0;
    if (args[i] == "--stop") {
      if (i + 1 == args.size()) FailUsage("ziduriz: '--stop' needs a pass number");
      value = args[i + 1];
      taken = 2;
    } else if (args[i].starts_with("--stop=")) {
      value = args[i].substr(7);
      taken = 1;
    } else {
      ++i;
      continue;
    }
    uint64_t pass = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pass);
    if (error != std::errc() || end != value.data() + value.size() || pass == 0) {
      FailUsage("ziduriz: '--stop' takes a pass number, 1 or more, not " + Quoted(value));
    }
    stop = pass;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i + taken));
  }
  return stop;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const uint64_t stop = TakeStopPass(args);
  const ParsedOptions parsed = ParseOptions(args);
  if (!parsed.error.empty()) FailUsage(parsed.error);
  const ProgramOptions& options = parsed.options;
  MachineSetup setup;
  setup.arguments = options.arguments;
  setup.backends.push_back(std::make_unique<WebBackend>(WebSettings{options.speed, stop}));
  setup.frames = options.frames;
  StartMachine(std::move(setup));
  demo::RunProgram();
}
