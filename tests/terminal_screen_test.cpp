// The screen as terminal cells: fitting to a terminal size and cell shape, scaling, and the
// exact bytes sent for a picture and for a change, in 24-bit, 256 and 16 colours.
#include "host/backends/terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/backend.h"

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;

TEST(FitScreen, GivenTerminalsOfSeveralSizes_WhenFitting_ThenTheLargestCentred4To3PictureFits) {
  struct Row {
    int columns, rows;
    ScreenLayout expected;
  };
  const Row table[] = {
      {80, 24, {80, 24, 8, 0, 64, 24}},  // height decides; bars left and right
      {80, 25, {80, 25, 7, 0, 66, 25}},
      {200, 50, {200, 50, 33, 0, 133, 50}},
      {100, 100, {100, 100, 0, 31, 100, 38}},  // width decides; bars above and below
      {320, 100, {320, 100, 27, 0, 266, 100}},
      {1, 1, {1, 1, 0, 0, 1, 1}},
      {0, 24, {0, 24, 0, 0, 0, 0}},  // a terminal of no cells shows nothing
  };
  for (const Row& row : table) {
    const ScreenLayout layout = FitScreen(row.columns, row.rows);
    EXPECT_EQ(layout.left, row.expected.left) << row.columns << "x" << row.rows;
    EXPECT_EQ(layout.top, row.expected.top) << row.columns << "x" << row.rows;
    EXPECT_EQ(layout.columns, row.expected.columns) << row.columns << "x" << row.rows;
    EXPECT_EQ(layout.rows, row.expected.rows) << row.columns << "x" << row.rows;
  }
  // Every size: inside the terminal, centred, and 4:3 to within one cell row.
  for (int columns = 4; columns <= 300; columns += 7) {
    for (int rows = 2; rows <= 120; rows += 5) {
      const ScreenLayout layout = FitScreen(columns, rows);
      ASSERT_LE(layout.left + layout.columns, columns);
      ASSERT_LE(layout.top + layout.rows, rows);
      ASSERT_LE(std::abs(2 * layout.left + layout.columns - columns), 1);
      ASSERT_LE(std::abs(2 * layout.top + layout.rows - rows), 1);
      ASSERT_LE(std::abs(3 * layout.columns - 8 * layout.rows), 8) << columns << "x" << rows;
    }
  }
}

TEST(FitScreen, GivenTheCellsPixelSize_WhenFitting_ThenThePictureIs4To3OnTheScreen) {
  struct Row {
    int columns, rows;
    CellPixels cell;
    ScreenLayout expected;
  };
  const Row table[] = {
      // xterm with DejaVu Sans Mono 9: cells of 8 x 15, not 1:2. 64 columns would be
      // 512 x 360 pixels, 1.42:1; 60 are 480 x 360.
      {80, 24, {8, 15}, {80, 24, 10, 0, 60, 24}},
      {200, 60, {8, 15}, {200, 60, 25, 0, 150, 60}},
      // kitty's 7 x 15 at 9 points.
      {80, 24, {7, 15}, {80, 24, 6, 0, 68, 24}},
      // Square cells: a cell row is one pixel row of two, so few columns.
      {80, 24, {10, 10}, {80, 24, 24, 0, 32, 24}},
      // Exactly 1:2 is what an unknown cell is taken to be.
      {80, 24, {9, 18}, {80, 24, 8, 0, 64, 24}},
      // Tall cells in a square terminal: width decides, bars above and below.
      {40, 40, {10, 20}, {40, 40, 0, 12, 40, 15}},
  };
  for (const Row& row : table) {
    const ScreenLayout layout = FitScreen(row.columns, row.rows, row.cell);
    SCOPED_TRACE(std::to_string(row.columns) + "x" + std::to_string(row.rows) + " cells of " +
                 std::to_string(row.cell.width) + "x" + std::to_string(row.cell.height));
    EXPECT_EQ(layout.left, row.expected.left);
    EXPECT_EQ(layout.top, row.expected.top);
    EXPECT_EQ(layout.columns, row.expected.columns);
    EXPECT_EQ(layout.rows, row.expected.rows);
  }
}

class ScaleToCellsTest : public ::testing::Test {
 protected:
  uint32_t& Pixel(int x, int y) { return screen_[static_cast<std::size_t>(y * kScreenWidth + x)]; }
  Cell At(int column, int row, const ScreenLayout& layout) const {
    return cells_[static_cast<std::size_t>(row * layout.columns + column)];
  }
  std::vector<uint32_t> screen_ = std::vector<uint32_t>(kScreenPixels);
  std::vector<Cell> cells_;
};

TEST_F(ScaleToCellsTest, GivenOnePixelACellHalf_WhenScaling_ThenEachCellHoldsItsTwoPixels) {
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) Pixel(x, y) = static_cast<uint32_t>(y << 9 | x);
  const ScreenLayout layout{320, 100, 0, 0, 320, 100};
  ScaleToCells(screen_.data(), layout, cells_);
  ASSERT_EQ(cells_.size(), 32000u);
  for (const auto& [x, row] : {std::pair{0, 0}, {319, 0}, {5, 7}, {0, 99}, {319, 99}}) {
    EXPECT_EQ(At(x, row, layout).top, static_cast<uint32_t>(2 * row << 9 | x));
    EXPECT_EQ(At(x, row, layout).bottom, static_cast<uint32_t>((2 * row + 1) << 9 | x));
  }
}

TEST_F(ScaleToCellsTest, GivenACheckerboard_WhenHalving_ThenEachPixelIsTheRoundedMean) {
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) Pixel(x, y) = (x + y) % 2 == 0 ? 0xFFFFFF : 0x000000;
  const ScreenLayout layout{160, 50, 0, 0, 160, 50};
  ScaleToCells(screen_.data(), layout, cells_);
  for (const Cell& cell : cells_) EXPECT_EQ(cell, (Cell{0x808080, 0x808080}));
}

TEST_F(ScaleToCellsTest, GivenUnevenBoxes_WhenScalingFor80x24_ThenNoBoxReachesAcrossAnEdge) {
  // Left half red, right half blue over the top half; black below.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < kScreenWidth; ++x) Pixel(x, y) = x < 160 ? kRed : kBlue;
  const ScreenLayout layout = FitScreen(80, 24);
  ScaleToCells(screen_.data(), layout, cells_);
  EXPECT_EQ(At(31, 11, layout), (Cell{kRed, kRed}));
  EXPECT_EQ(At(32, 11, layout), (Cell{kBlue, kBlue}));
  EXPECT_EQ(At(0, 12, layout), (Cell{0, 0}));
  EXPECT_EQ(At(63, 23, layout), (Cell{0, 0}));
}

TEST_F(ScaleToCellsTest, GivenATerminalWiderThanTheScreen_WhenEnlarging_ThenPixelsRepeat) {
  for (int x = 0; x < kScreenWidth; ++x) Pixel(x, 0) = static_cast<uint32_t>(x);
  const ScreenLayout layout{640, 200, 0, 0, 640, 200};
  ScaleToCells(screen_.data(), layout, cells_);
  for (const int x : {0, 1, 2, 3, 638, 639}) {
    EXPECT_EQ(At(x, 0, layout), (Cell{static_cast<uint32_t>(x / 2), static_cast<uint32_t>(x / 2)}));
  }
}

TEST(ClearScreen, GivenEachColourMode_WhenClearing_ThenTheScreenIsErasedToBlack) {
  // Terminals erase to the current background: black in the mode's own terms, not the
  // terminal's default background (white in a light theme).
  EXPECT_EQ(ClearScreen(ColourMode::kTrueColour), "\x1b[0;48;2;0;0;0m\x1b[2J");
  EXPECT_EQ(ClearScreen(ColourMode::kXterm256), "\x1b[0;48;5;16m\x1b[2J");
  EXPECT_EQ(ClearScreen(ColourMode::kXterm16), "\x1b[0;40m\x1b[2J");
}

TEST(ColourModeFor, GivenWhatCOLORTERMSays_WhenChoosing_ThenOnlyTruecolorOr24bitMean24Bits) {
  EXPECT_EQ(ColourModeFor("truecolor"), ColourMode::kTrueColour);
  EXPECT_EQ(ColourModeFor("24bit"), ColourMode::kTrueColour);
  for (const char* other : {static_cast<const char*>(nullptr), "", "256color", "yes", "TRUECOLOR"})
    EXPECT_EQ(ColourModeFor(other), ColourMode::kXterm256) << (other ? other : "unset");
}

class EncodeChangesTest : public ::testing::Test {
 protected:
  std::string Encode(const std::vector<Cell>& next, ColourMode mode = ColourMode::kTrueColour) {
    std::string out;
    EncodeChanges(layout_, mode, next, shown_, pen_, out);
    return out;
  }
  // A 2 x 2 picture at column 3, row 1 of a 10 x 5 terminal.
  ScreenLayout layout_{10, 5, 3, 1, 2, 2};
  std::vector<Cell> shown_ = std::vector<Cell>(4);
  TerminalPen pen_;
};

TEST_F(EncodeChangesTest, GivenAnEmptyTerminal_WhenDrawing_ThenEveryCellIsSentWithTheFewestBytes) {
  const std::vector<Cell> next = {{kRed, kBlue}, {kRed, kBlue}, {kRed, kBlue}, {kGreen, kGreen}};
  EXPECT_EQ(Encode(next),
            "\x1b[2;4H\x1b[38;2;255;0;0;48;2;0;0;255m\u2580\u2580"  // colours once a row
            "\x1b[3;4H\u2580"
            "\x1b[48;2;0;255;0m ");  // one colour both halves: a space on that background
  EXPECT_EQ(shown_, next);
  EXPECT_EQ(Encode(next), "");  // nothing changed, nothing sent
}

TEST_F(EncodeChangesTest, GivenAPictureShown_WhenOneCellChanges_ThenOnlyThatCellIsSent) {
  std::vector<Cell> next = {{kRed, kBlue}, {kRed, kBlue}, {kRed, kBlue}, {kGreen, kGreen}};
  Encode(next);
  next[1] = {kBlue, kRed};
  // The foreground is still red: the lower half block in red on blue needs one colour.
  EXPECT_EQ(Encode(next), "\x1b[2;5H\x1b[48;2;0;0;255m\u2584");
  next[3] = {kBlue, kBlue};
  // Blue is the background already: a space needs no colour at all.
  EXPECT_EQ(Encode(next), "\x1b[3;5H ");
}

TEST_F(EncodeChangesTest, GivenSixteenColours_WhenDrawing_ThenTheShortAnsiColourCodesAreSent) {
  // Dark red over bright blue: a bright background takes one digit more than a bright
  // foreground, so the lower half in bright blue on red is shorter. Then bright white over
  // black, and bright yellow both halves: a space on it beats a full block.
  const std::vector<Cell> next = {{1, 12}, {15, 0}, {11, 11}, {11, 11}};
  EXPECT_EQ(Encode(next, ColourMode::kXterm16),
            "\x1b[2;4H\x1b[94;41m\u2584"
            "\x1b[97;40m\u2580"
            "\x1b[3;4H\x1b[103m  ");
}

TEST_F(EncodeChangesTest, GivenGapsOnARow_WhenMoving_ThenAMoveForwardIsUsedWhereShorter) {
  layout_ = {20, 1, 0, 0, 8, 1};
  shown_.assign(8, Cell{});
  std::vector<Cell> next(8, Cell{kRed, kBlue});
  Encode(next);
  next[1] = next[4] = Cell{kBlue, kRed};
  EXPECT_EQ(Encode(next), "\x1b[1;2H\u2584\x1b[2C\u2584");
  next[5] = next[7] = Cell{kBlue, kRed};
  EXPECT_EQ(Encode(next), "\u2584\x1b[C\u2584");  // the cursor stands at 5 already
  next[0] = Cell{kBlue, kRed};
  EXPECT_EQ(Encode(next), "\x1b[H\u2584");
}

TEST_F(EncodeChangesTest, Given256Colours_WhenDrawing_ThenColourNumbersAreSent) {
  layout_ = {10, 5, 0, 0, 1, 1};
  shown_.assign(1, Cell{});
  EXPECT_EQ(Encode({{196, 21}}, ColourMode::kXterm256), "\x1b[H\x1b[38;5;196;48;5;21m\u2580");
  EXPECT_EQ(Encode({{21, 21}}, ColourMode::kXterm256), "\x1b[H ");
  EXPECT_EQ(Encode({{196, 196}}, ColourMode::kXterm256), "\x1b[H\u2588");  // red is the foreground
}

}  // namespace
