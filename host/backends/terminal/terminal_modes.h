// How the terminal display draws, as --terminal-graphics and --terminal-colours choose:
// in pixels (sixel images or the kitty graphics protocol) or in half blocks of text, and
// the colours of the half blocks. Enums only; nothing here fails.
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_MODES_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_MODES_H

#include <cstdint>

// kAuto: as the terminal's own answers say it can (terminal_probe.h).
enum class TerminalGraphics : uint8_t { kAuto, kSixel, kKitty, kBlocks };

// kTrueColour: 24-bit colour (SGR 38;2 / 48;2). kXterm256: colour numbers 16 to 255
// (SGR 38;5 / 48;5). kXterm16: colour numbers 0 to 15 (SGR 30-37 and 90-97, 40-47 and
// 100-107).
enum class ColourMode : uint8_t { kTrueColour, kXterm256, kXterm16 };

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_MODES_H
