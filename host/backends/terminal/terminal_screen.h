// The emulated screen as character cells of a terminal: where the picture goes for a
// terminal size and cell shape, how 320 x 200 pixels become cells of two pixels each ("▀"
// with a foreground and a background colour), and the escape sequences that bring the
// terminal from what it shows to the next picture, in 24-bit, 256 or 16 colours.
//
// Use: FitScreen once per terminal size; per picture ScaleToCells (then DitherCells of
// terminal_dither.h for 256 or 16 colours) and EncodeChanges, whose output goes to the
// terminal in one write. Everything here is pure and touches no terminal; nothing here fails.
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_SCREEN_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_SCREEN_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/backends/terminal/terminal_modes.h"

// Entering: the alternate screen and a hidden cursor. Leaving: plain colours, the cursor
// back, the ordinary screen back (with the cursor where it was before).
inline constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
inline constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

// A character cell's size in pixels as the terminal reports it; 0 x 0 when it does not.
struct CellPixels {
  int width = 0;
  int height = 0;
  bool Known() const { return width > 0 && height > 0; }
  bool operator==(const CellPixels&) const = default;
};

// Where the picture stands on a terminal of `terminal_columns` x `terminal_rows` cells,
// all counted from 0. Each cell shows two pixel rows, so the picture is `columns` pixels
// wide and 2 x `rows` high.
struct ScreenLayout {
  int terminal_columns = 0;
  int terminal_rows = 0;
  int left = 0;
  int top = 0;
  int columns = 0;
  int rows = 0;
};

// The largest picture that fits, centred, and 4:3 on the screen for cells of `cell` pixels;
// a cell of unknown size is taken to be twice as tall as it is wide. A terminal of no cells
// gets a picture of none.
ScreenLayout FitScreen(int terminal_columns, int terminal_rows, CellPixels cell = {});

inline constexpr uint32_t kUnknownColour = 0xFFFFFFFF;  // no real colour has these bits

// One character cell: the colour of its upper and its lower pixel, 0x00RRGGBB or, on a
// 256- or 16-colour terminal, a colour number.
struct Cell {
  uint32_t top = kUnknownColour;
  uint32_t bottom = kUnknownColour;
  bool operator==(const Cell&) const = default;
};

// Scales a 320 x 200 picture of 0x00RRGGBB into the layout's cells, row by row: each
// pixel of the result is the mean of the screen pixels it covers (the nearest one when
// the picture is enlarged).
void ScaleToCells(const uint32_t* screen_rgb, const ScreenLayout& layout, std::vector<Cell>& cells);

// What COLORTERM announces: "truecolor" or "24bit" means 24-bit colour (nullptr: unset).
ColourMode ColourModeFor(const char* colorterm);

// Plain colours, then the whole screen erased to black (terminals erase to the current
// background): the demonstration's screen is black around the picture.
std::string_view ClearScreen(ColourMode mode);

// What the terminal has, as far as the program knows: the colours in effect and the
// cursor's place (-1: not known, after a clear or at the end of a line).
struct TerminalPen {
  uint32_t foreground = kUnknownColour;
  uint32_t background = kUnknownColour;
  int row = -1;
  int column = -1;
};

// Appends to `out` the sequences that change the cells where `next` differs from `shown`
// (a cell of kUnknownColour in `shown` always differs), and updates `shown` and `pen`.
// Each cell is drawn with whichever of "▀", "▄", "█" and " " needs the fewest bytes of
// colour change; cursor moves use the shorter of a move forward and an absolute place.
void EncodeChanges(const ScreenLayout& layout, ColourMode mode, const std::vector<Cell>& next,
                   std::vector<Cell>& shown, TerminalPen& pen, std::string& out);

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_SCREEN_H
