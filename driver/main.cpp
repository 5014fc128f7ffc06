// The ziduriz program: the emulated PC is started, then the demonstration runs on it.
//
// ZIDURIZ_RENDER_PATH (plain, scalar or avx2) overrides the render path chosen for this
// CPU, to compare them; a name that is unknown or cannot run here ends the program with
// kExitUsage or kExitUnavailable before anything is shown.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "host/host_control.h"
#include "host/options.h"
#include "rotozoom/rotozoom.h"

namespace {

void ChooseRenderPath() {
  const char* wanted = std::getenv("ZIDURIZ_RENDER_PATH");
  if (wanted == nullptr || *wanted == '\0') return;
  std::string known;
  for (const RenderPath path : kRenderPaths) {
    if (std::string_view(wanted) == RenderPathName(path)) {
      if (SelectRenderPath(path)) return;
      std::fprintf(stderr, "ziduriz: this CPU cannot run the render path '%s'\n", wanted);
      std::exit(kExitUnavailable);
    }
    known += known.empty() ? "" : ", ";
    known += RenderPathName(path);
  }
  std::fprintf(stderr,
               "ziduriz: unknown render path '%s' in ZIDURIZ_RENDER_PATH; the paths are: %s\n",
               wanted, known.c_str());
  std::exit(kExitUsage);
}

}  // namespace

int main(int argc, char** argv) {
  ChooseRenderPath();
  AddVersionLine(std::string("render path: ") + RenderPathName(SelectedRenderPath()));
  StartHost(argc, argv);
  demo::RunProgram();
}
