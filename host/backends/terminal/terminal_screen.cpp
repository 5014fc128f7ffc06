/*
 * Turns a picture into half-block characters and the bytes that draw them. FitScreen's layout sets
 * the cell grid that ScaleToCells fills and EncodeChanges walks, so all three must work with the
 * same layout. EncodeChanges compares the new cells with those shown, and for each changed cell
 * moves the cursor, weighs up the possible glyphs by length and appends the shortest. The caller
 * keeps the shown cells and the pen between pictures; they have to match the real terminal,
 * because colours and moves it is believed to have already are left out.
 */
#include "host/backends/terminal/terminal_screen.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "host/backend.h"

// For 80 x 24 cells of unknown size, 24 * 2 * 4 / 3 gives 64 columns and (192 + 4) / 8 gives 24
// rows, at left 8 and top 0. With only 40 columns the width is clamped to 40 and the rows follow
// from it: (120 + 4) / 8 = 15.
ScreenLayout FitScreen(int terminal_columns, int terminal_rows, CellPixels cell) {
  if (!cell.Known()) cell = {1, 2};
  ScreenLayout layout{terminal_columns, terminal_rows, 0, 0, 0, 0};
  // Also keeps the clamps below valid, as their upper bound must not be less than 1.
  if (terminal_columns <= 0 || terminal_rows <= 0) return layout;
  // Width : height = 4 : 3 on the screen: columns x cell width : rows x cell height.
  layout.columns =
      std::clamp(terminal_rows * cell.height * 4 / (3 * cell.width), 1, terminal_columns);
  // Adding 2 * cell.height, half the divisor, rounds to the nearest row.
  layout.rows = std::clamp((3 * layout.columns * cell.width + 2 * cell.height) / (4 * cell.height),
                           1, terminal_rows);
  layout.left = (terminal_columns - layout.columns) / 2;
  layout.top = (terminal_rows - layout.rows) / 2;
  return layout;
}

void ScaleToCells(const uint32_t* screen_rgb, const ScreenLayout& layout,
                  std::vector<Cell>& cells) {
  const int width = layout.columns;
  const int height = 2 * layout.rows;
  cells.assign(static_cast<std::size_t>(layout.columns) * static_cast<std::size_t>(layout.rows),
               Cell{});
  if (width <= 0 || height <= 0) return;
  // Each output column covers screen columns [first_x[x], first_x[x + 1]), at least one.
  std::vector<int> first_x(static_cast<std::size_t>(width) + 1);
  // The extra entry at the end is kScreenWidth, the right edge of the last column. When enlarging,
  // neighbours can be equal, and the max below then widens the empty range to one pixel.
  for (int x = 0; x <= width; ++x) first_x[x] = x * kScreenWidth / width;
  for (int y = 0; y < height; ++y) {
    const int y0 = y * kScreenHeight / height;
    const int y1 = std::max(y0 + 1, (y + 1) * kScreenHeight / height);
    Cell* row = cells.data() + static_cast<std::size_t>(y / 2) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      const int x0 = first_x[x];
      const int x1 = std::max(x0 + 1, first_x[x + 1]);
      uint32_t red = 0, green = 0, blue = 0;
      for (int sy = y0; sy < y1; ++sy) {
        const uint32_t* source = screen_rgb + sy * kScreenWidth;
        for (int sx = x0; sx < x1; ++sx) {
          red += source[sx] >> 16 & 0xFF;
          green += source[sx] >> 8 & 0xFF;
          blue += source[sx] & 0xFF;
        }
      }
      const auto count = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      // Adding half the count rounds each mean to nearest: a sum of 10 over 4 pixels gives 3. The
      // top byte stays 0, so a mean is never kUnknownColour.
      const uint32_t mean = (red + count / 2) / count << 16 | (green + count / 2) / count << 8 |
                            (blue + count / 2) / count;
      (y % 2 == 0 ? row[x].top : row[x].bottom) = mean;
    }
  }
}

// The match is exact and case matters. kXterm16 is never returned, so a caller wanting it has to
// choose it itself.
ColourMode ColourModeFor(const char* colorterm) {
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
    return ColourMode::kTrueColour;
  }
  return ColourMode::kXterm256;
}

// The sequence changes the terminal's colours and contents without touching any TerminalPen or
// shown cells, so the caller must reset both after sending it.
std::string_view ClearScreen(ColourMode mode) {
  switch (mode) {
    case ColourMode::kTrueColour:
      return "\x1b[0;48;2;0;0;0m\x1b[2J";
    case ColourMode::kXterm256:
      return "\x1b[0;48;5;16m\x1b[2J";
    case ColourMode::kXterm16:
      break;
  }
  return "\x1b[0;40m\x1b[2J";
}

namespace {

// In UTF-8 each block takes three bytes and the space one, which counts when drawings are compared
// by length.
constexpr std::string_view kUpperHalf = "\u2580";
constexpr std::string_view kLowerHalf = "\u2584";
constexpr std::string_view kFullBlock = "\u2588";
constexpr std::string_view kSpace = " ";

std::size_t DigitCount(unsigned value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

void AppendNumber(std::string& out, unsigned value) {
  char digits[12];
  // Twelve characters hold any 32-bit number, so the conversion cannot run out of room. No
  // terminating zero is written, hence the append up to result.ptr.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// "38;2;R;G;B", "48;5;N" or "101": one colour as a field of a colour sequence.
std::size_t ColourFieldLength(ColourMode mode, bool foreground, uint32_t colour) {
  // Must give exactly the length AppendColourField writes. Only bright backgrounds, 100 to 107,
  // have three digits here.
  if (mode == ColourMode::kXterm16) return !foreground && colour >= 8 ? 3 : 2;
  if (mode == ColourMode::kXterm256) return 5 + DigitCount(colour);
  return 5 + 2 + DigitCount(colour >> 16 & 0xFF) + DigitCount(colour >> 8 & 0xFF) +
         DigitCount(colour & 0xFF);
}

void AppendColourField(std::string& out, ColourMode mode, bool foreground, uint32_t colour) {
  if (mode == ColourMode::kXterm16) {
    // Colours 8 to 15 lie 60 above the plain ones: colour 9 is 30 + 1 + 60 = 91 as foreground and
    // 101 as background.
    AppendNumber(out, (foreground ? 30 : 40) + (colour < 8 ? colour : colour - 8 + 60));
    return;
  }
  out += foreground ? "38;" : "48;";
  if (mode == ColourMode::kXterm256) {
    out += "5;";
    AppendNumber(out, colour);
    return;
  }
  out += "2;";
  AppendNumber(out, colour >> 16 & 0xFF);
  out += ';';
  AppendNumber(out, colour >> 8 & 0xFF);
  out += ';';
  AppendNumber(out, colour & 0xFF);
}

// A way of drawing a cell: a glyph with the foreground and background it needs
// (kUnknownColour: either will do).
struct Drawing {
  std::string_view glyph;
  uint32_t foreground;
  uint32_t background;
};

// Which of the two colours must be sent before the glyph.
struct ColourChange {
  bool foreground;
  bool background;
};

// A pen colour not yet known differs from every real one, so the first colour needed is always
// sent.
ColourChange ChangeFor(const Drawing& drawing, const TerminalPen& pen) {
  return {drawing.foreground != kUnknownColour && drawing.foreground != pen.foreground,
          drawing.background != kUnknownColour && drawing.background != pen.background};
}

// Counts what AppendDrawing would write, without writing it; the two must be changed together. In
// true colour, a new foreground of 255, 0, 0 costs 12 bytes for "38;2;255;0;0", 3 for the frame
// and 3 for a block: 18.
std::size_t DrawingLength(ColourMode mode, const Drawing& drawing, const TerminalPen& pen) {
  const ColourChange change = ChangeFor(drawing, pen);
  std::size_t length = drawing.glyph.size();
  if (change.foreground) length += ColourFieldLength(mode, true, drawing.foreground);
  if (change.background) length += ColourFieldLength(mode, false, drawing.background);
  if (change.foreground || change.background) length += 3;  // ESC [ ... m
  if (change.foreground && change.background) length += 1;  // the ';' between
  return length;
}

void AppendDrawing(std::string& out, ColourMode mode, const Drawing& drawing, TerminalPen& pen) {
  const ColourChange change = ChangeFor(drawing, pen);
  if (change.foreground || change.background) {
    out += "\x1b[";
    if (change.foreground) AppendColourField(out, mode, true, drawing.foreground);
    if (change.foreground && change.background) out += ';';
    if (change.background) AppendColourField(out, mode, false, drawing.background);
    out += 'm';
  }
  // Only a colour that was sent is noted. One the glyph does not need stays as it was and may save
  // bytes for a later cell.
  if (change.foreground) pen.foreground = drawing.foreground;
  if (change.background) pen.background = drawing.background;
  out += drawing.glyph;
}

// Weighs both moves by length. From column 8 to 20 in row 4, "ESC [ 12 C" takes 5 bytes and "ESC [
// 5;21 H" 7, so the step forward wins; on a tie the absolute move is used.
void MoveCursor(std::string& out, int row, int column, TerminalPen& pen) {
  if (pen.row == row && pen.column == column) return;
  // Absolute: ESC [ row ; column H, where a column of 1 and a row of 1 may be left out.
  const auto row_number = static_cast<unsigned>(row + 1);
  const auto column_number = static_cast<unsigned>(column + 1);
  std::size_t absolute_length = 3;
  if (row_number > 1 || column_number > 1) absolute_length += DigitCount(row_number);
  if (column_number > 1) absolute_length += 1 + DigitCount(column_number);
  // A step forward only works from a known place to its left in the same row.
  if (pen.row == row && pen.column >= 0 && column > pen.column) {
    const auto step = static_cast<unsigned>(column - pen.column);
    if (3 + (step > 1 ? DigitCount(step) : 0) < absolute_length) {
      out += "\x1b[";
      if (step > 1) AppendNumber(out, step);
      out += 'C';
      pen.column = column;
      return;
    }
  }
  out += "\x1b[";
  if (row_number > 1 || column_number > 1) AppendNumber(out, row_number);
  if (column_number > 1) {
    out += ';';
    AppendNumber(out, column_number);
  }
  out += 'H';
  pen.row = row;
  pen.column = column;
}

}  // namespace

// Expects `next` to hold a real colour for every cell of the layout, since kUnknownColour would be
// read as "either will do".
void EncodeChanges(const ScreenLayout& layout, ColourMode mode, const std::vector<Cell>& next,
                   std::vector<Cell>& shown, TerminalPen& pen, std::string& out) {
  // Added cells start as unknown and so get drawn. Old ones keep their index, which stands for
  // another place once the layout's width changes: the caller must then reset them.
  shown.resize(next.size());
  for (int row = 0; row < layout.rows; ++row) {
    for (int column = 0; column < layout.columns; ++column) {
      const std::size_t index = static_cast<std::size_t>(row) * layout.columns + column;
      const Cell cell = next[index];
      if (shown[index] == cell) continue;
      shown[index] = cell;
      const int terminal_column = layout.left + column;
      MoveCursor(out, layout.top + row, terminal_column, pen);

      // The upper half block is the starting choice, and consider replaces it only with something
      // strictly shorter.
      Drawing best{kUpperHalf, cell.top, cell.bottom};
      std::size_t best_length = DrawingLength(mode, best, pen);
      auto consider = [&](const Drawing& drawing) {
        const std::size_t length = DrawingLength(mode, drawing, pen);
        if (length < best_length) {
          best = drawing;
          best_length = length;
        }
      };
      // The same picture with the colours swapped: if the pen already has the cell's bottom colour
      // as foreground and its top as background, only the glyph is sent.
      consider({kLowerHalf, cell.bottom, cell.top});
      // A cell of one colour needs just one half of the pen: the space its background, the full
      // block its foreground.
      if (cell.top == cell.bottom) {
        consider({kSpace, kUnknownColour, cell.top});
        consider({kFullBlock, cell.top, kUnknownColour});
      }
      AppendDrawing(out, mode, best, pen);

      // Drawing the glyph moved the cursor one to the right, so a changed neighbour needs no move
      // at all.
      pen.column = terminal_column + 1;
      // After the last column the cursor waits to wrap, and terminals differ in what a
      // move does from there: the next move is an absolute one.
      if (pen.column >= layout.terminal_columns) pen.row = pen.column = -1;
    }
  }
}
