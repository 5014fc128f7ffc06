// The program's modules: the parts that need heavy libraries, each a shared object that is
// loaded only when first needed (the window when one is to open, the video recorders when a
// video is asked for), so that other runs neither load those libraries nor need them
// installed. A module is looked for in one place, relative to the program itself:
// ZIDURIZ_MODULE_RELATIVE from its folder (../lib/TRIPLET/ziduriz of an installation, which
// the build folder has too), so that an installation works in any prefix and wherever it
// is moved.
//
// Use: LoadedWindow() and LoadedVideo() load their module at the first call and give its
// table (host/backends/window/window_module.h, host/backends/video/video_module.h);
// VideoVersionLine() is the line --version gives of video recordings.
//
// Failures: LoadedWindow and LoadedVideo throw BackendError (kExitUnavailable) with one
// line for the user: the module is not installed (naming the package that holds it), it
// cannot be loaded (the loader's reason: a library it needs is missing), or it is of
// another version of the program. Each call after a failure fails the same way. Memory
// that runs out while the module is loaded throws std::bad_alloc, as any allocation does.
#ifndef ZIDURIZ_PROGRAM_MODULES_H
#define ZIDURIZ_PROGRAM_MODULES_H

#include <string>

struct WindowModule;
struct VideoModule;

const WindowModule& LoadedWindow();
const VideoModule& LoadedVideo();

// "video recordings: LIBRARIES AND VERSIONS", or that they are not installed, or why they
// cannot be loaded. Loads the video module.
std::string VideoVersionLine();

#endif  // ZIDURIZ_PROGRAM_MODULES_H
