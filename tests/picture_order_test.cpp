/*
 * Tests that palette colours are put into a closed cycle whose neighbours are close, the step from
 * last to first included. OrderForCycling gives indices into its input, which InOrder turns back
 * into colours so that MeanNeighbourDistance can compare one order with another. SpreadOverCycle
 * numbers its entries from 1, so the colour of entry e is at levels[e - 1].
 */
#include "picture/palette_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

std::vector<Levels> RandomColours(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> level(0, 63);
  std::vector<Levels> colours;
  for (int i = 0; i < count; ++i) {
    colours.push_back({static_cast<uint8_t>(level(random)), static_cast<uint8_t>(level(random)),
                       static_cast<uint8_t>(level(random))});
  }
  return colours;
}

std::vector<Levels> InOrder(const std::vector<Levels>& colours, const std::vector<int>& order) {
  std::vector<Levels> ordered;
  for (const int i : order) ordered.push_back(colours[static_cast<std::size_t>(i)]);
  return ordered;
}

}  // namespace

TEST(OrderForCycling, GivenShuffledGreys_WhenOrdered_ThenTheyRiseOneLevelAtATimeFromTheDarkest) {
  std::vector<Levels> greys;
  for (uint8_t level = 0; level < 64; ++level) greys.push_back({level, level, level});
  std::shuffle(greys.begin(), greys.end(), std::mt19937(5));
  const std::vector<Levels> ordered = InOrder(greys, OrderForCycling(greys));
  ASSERT_EQ(ordered.size(), 64u);
  // A cycle has no natural start or direction, so this pins both: entry 0 must be level 0 and
  // entry 63 level 63.
  for (std::size_t i = 0; i < ordered.size(); ++i) EXPECT_EQ(ordered[i][0], i) << "entry " << i;
}

TEST(OrderForCycling,
     GivenManyRandomColours_WhenOrdered_ThenEachIsUsedOnceAndNeighboursAreFarNearer) {
  // Random points are far apart in any order; a short cycle's steps shrink as they get denser.
  const std::pair<int, double> cases[] = {{2, 1.0}, {3, 1.0}, {40, 0.4}, {255, 0.2}};
  // Two or three colours make the same closed cycle in any order, so 1.0 is all that can be asked
  // of them; 255 colours must come down to a fifth of the random order's distance.
  for (const auto& [count, most] : cases) {
    SCOPED_TRACE(count);
    const std::vector<Levels> colours = RandomColours(count, static_cast<unsigned>(count));
    const std::vector<int> order = OrderForCycling(colours);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorted, the indices must read 0, 1, 2 and on, so none is missing or doubled; a failure stops
    // the test before InOrder indexes with them.
    for (int i = 0; i < count; ++i) ASSERT_EQ(sorted[static_cast<std::size_t>(i)], i);
    EXPECT_LE(MeanNeighbourDistance(InOrder(colours, order)),
              most * MeanNeighbourDistance(colours));
  }
}

TEST(MeanNeighbourDistance, GivenACycle_WhenMeasured_ThenTheStepFromLastToFirstCounts) {
  const Levels black{0, 0, 0};
  const Levels white{63, 63, 63};
  EXPECT_DOUBLE_EQ(MeanNeighbourDistance({black, white}), ColourDistance(black, white));
  // The three steps are 0, d and d, so the mean is 2d / 3; without the closing step it would be d
  // / 2.
  EXPECT_DOUBLE_EQ(MeanNeighbourDistance({black, black, white}),
                   2 * ColourDistance(black, white) / 3);
  EXPECT_NEAR(ColourDistance(black, white), 1.0, 1e-6);  // Oklab lightness runs from 0 to 1
}

TEST(SpreadOverCycle, Given255Colours_WhenSpread_ThenEachHasItsOwnEntryInOrder) {
  const std::vector<Levels> colours = RandomColours(255, 9);
  const CyclingEntries spread = SpreadOverCycle(colours);
  for (std::size_t k = 0; k < colours.size(); ++k) {
    EXPECT_EQ(spread.entry_of[k], static_cast<int>(k) + 1);
    EXPECT_EQ(spread.levels[k], colours[k]);
  }
}

TEST(SpreadOverCycle, GivenFewColours_WhenSpread_ThenTheyStandEvenlyApartWithBlendsBetween) {
  const std::vector<Levels> colours = {{0, 0, 0}, {63, 0, 0}, {63, 63, 0}};
  const CyclingEntries spread = SpreadOverCycle(colours);
  // 255 entries shared by 3 colours put them 85 apart: 1, 86, 171.
  EXPECT_EQ(spread.entry_of, (std::vector<int>{1, 86, 171}));
  for (std::size_t k = 0; k < colours.size(); ++k) {
    EXPECT_EQ(spread.levels[static_cast<std::size_t>(spread.entry_of[k] - 1)], colours[k]);
  }
  // Every step between neighbouring entries, the last back to the first too, is small.
  for (std::size_t e = 0; e < spread.levels.size(); ++e) {
    const Levels& next = spread.levels[(e + 1) % spread.levels.size()];
    // A channel has 85 entries for a change of at most 63, so steps of one level are enough.
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_LE(std::abs(next[c] - spread.levels[e][c]), 1) << "entry " << e + 1;
  }
  const CyclingEntries one = SpreadOverCycle({{10, 20, 30}});
  EXPECT_EQ(one.entry_of, std::vector<int>{1});
  for (const Levels& levels : one.levels) EXPECT_EQ(levels, (Levels{10, 20, 30}));
}
