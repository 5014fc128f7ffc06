// The window display as a module of its own, ziduriz-window.so, which the program loads only
// when a window is to open, so that SDL, X11 and what they bring (Mesa, sound, Wayland) are
// not loaded by headless and terminal runs.
//
// Use: the program loads the module (program/modules.h) and calls its one entry,
// ziduriz_window_module(), for the table below; the module is built for one version of the
// program and names it, and a program takes only a module of its own version. The module
// calls back into the program for the machine's services, which the program exports to it.
//
// Failures: as those of WindowBackend (window.h). Loading the module sends SDL's log, and
// that of the Wayland client library beneath it, where no user sees it: the program's
// own lines say what failed, with SDL's reason.
#ifndef ZIDURIZ_HOST_BACKENDS_WINDOW_MODULE_H
#define ZIDURIZ_HOST_BACKENDS_WINDOW_MODULE_H

#include <memory>

#include "host/backend.h"
#include "host/backends/window/window.h"
#include "host/clock.h"

struct WindowModule {
  // The program's version that the module was built with. First in every version, so that
  // a program reads it of a module of another version too.
  const char* version;
  std::unique_ptr<Backend> (*make_window)(const WindowSetup& setup, Clock& clock);
};

inline constexpr char kWindowModuleFile[] = "ziduriz-window.so";
inline constexpr char kWindowModuleEntry[] = "ziduriz_window_module";
// The Debian package that holds the module.
inline constexpr char kWindowPackage[] = "ziduriz";

extern "C" const WindowModule* ziduriz_window_module();

#endif  // ZIDURIZ_HOST_BACKENDS_WINDOW_MODULE_H
