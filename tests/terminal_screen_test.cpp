// The screen as terminal cells: fitting to a terminal size, scaling, the 256-colour
// fallback, and the exact bytes sent for a picture and for a change.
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

TEST(ColourModeFor, GivenWhatCOLORTERMSays_WhenChoosing_ThenOnlyTruecolorOr24bitMean24Bits) {
  EXPECT_EQ(ColourModeFor("truecolor"), ColourMode::kTrueColour);
  EXPECT_EQ(ColourModeFor("24bit"), ColourMode::kTrueColour);
  for (const char* other : {static_cast<const char*>(nullptr), "", "256color", "yes", "TRUECOLOR"})
    EXPECT_EQ(ColourModeFor(other), ColourMode::kXterm256) << (other ? other : "unset");
}

TEST(NearestXterm256, GivenColours_WhenFallingBack_ThenTheNearestOfCubeAndGreyRampIsTaken) {
  struct Row {
    uint32_t rgb;
    int expected;
  };
  const Row table[] = {
      {0x000000, 16},  {0xFFFFFF, 231}, {0xFF0000, 196}, {0x0000FF, 21},
      {0x5F87AF, 67},   // exactly a cube colour
      {0x808080, 244},  // exactly a grey of the ramp, far from the cube's greys
      {0x646464, 241},  // between cube grey 95 and ramp grey 98: the ramp is nearer
      {0x080808, 232}, {0xEEEEEE, 255}, {0x5F0000, 52},  {0xFF8000, 208},
  };
  for (const Row& row : table) {
    EXPECT_EQ(NearestXterm256(row.rgb), row.expected) << std::hex << row.rgb;
  }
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
