// The exit statuses both programs end with, besides 0 and the demonstration's own (sysexits.h
// numbers, and the break key's). The demonstration's runtime errors never end with one of
// these: an operating-system error that would read as one is reported as 162
// (toolbox/errors.h). Constants only; nothing here fails.
#ifndef ZIDURIZ_TOOLBOX_EXIT_STATUS_H
#define ZIDURIZ_TOOLBOX_EXIT_STATUS_H

inline constexpr int kExitUsage = 64;        // a malformed command line
inline constexpr int kExitUnavailable = 69;  // what was asked for cannot be had here
inline constexpr int kExitSoftware = 70;     // a fault of the program itself
inline constexpr int kExitOutOfMemory = 71;  // EX_OSERR
inline constexpr int kExitCantCreate = 73;   // an output is refused or cannot be created
inline constexpr int kExitIoError = 74;      // an output cannot be written
inline constexpr int kExitBreak = 255;       // the break key

#endif  // ZIDURIZ_TOOLBOX_EXIT_STATUS_H
