// The program's assembly: the host options are read, --help and --version answered, the
// display and the recorder that the options ask for built, and the machine started with
// them. ZIDURIZ_RENDER_PATH (plain, scalar, avx2; simd128 is the web build's alone)
// overrides the render path chosen for this CPU, and ZIDURIZ_WINDOW_PATH (renderer or surface) the
// way the window presents, to compare them and to test each. With --root, XSCREENSAVER_WINDOW
// (which XScreenSaver sets for its screensavers) is the window to draw into.
//
// StartProgram returns only when the demonstration is to run. Otherwise it ends the process
// after one line on standard error: 0 after --help or --version, kExitUsage for a malformed
// command line, an unknown display or render path, kExitUnavailable when the display or the
// render path cannot be had here, kExitCantCreate when the recording cannot be created.
#ifndef ZIDURIZ_PROGRAM_STARTUP_H
#define ZIDURIZ_PROGRAM_STARTUP_H

void StartProgram(int argc, char** argv);

#endif  // ZIDURIZ_PROGRAM_STARTUP_H
