// Writing the colour registers, rotating palettes and fading, seen through the adapter's
// registers and the waits of a test machine.
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "palette/palette.h"
#include "tests/support/test_backend.h"

namespace {

class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::make_unique<TestBackend>(log_));
    StartTestMachine({}, std::move(backends));
    SetVideoMode(kGraphicsMode);
    log_.events.clear();
  }

  // The colour registers at each wait and at the end, one palette a step.
  std::vector<std::array<uint8_t, 768>> WaitsSeen() const {
    std::vector<std::array<uint8_t, 768>> seen;
    for (const auto& event : log_.events) {
      EXPECT_EQ(event.kind, BackendEvent::kWait);
      EXPECT_EQ(event.value, 50u);
      seen.push_back(event.levels);
    }
    return seen;
  }
  static std::array<uint8_t, 768> Registers() { return ReadDac().levels; }
  static uint64_t LevelsWritten() { return ReadDac().levels_written; }

  TestBackend::Log log_;
};

Palette DistinctPalette() {
  Palette palette{};
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>((i * 37 + i / 3) % 64);
  for (int k = 0; k < 256; ++k)
    palette[3 * k] = static_cast<uint8_t>(k % 64),
                palette[3 * k + 1] = static_cast<uint8_t>(k / 64);
  return palette;
}

TEST_F(PaletteTest, GivenAnEntry_WhenSet_ThenTheIndexThenRedGreenBlueGoToThePorts) {
  // A write left half done at another entry: only a fresh index puts the levels where they
  // belong, and only red, green, blue in this order put each in its place.
  PortOut(kDacWriteIndexPort, 5);
  PortOut(kDacDataPort, 9);
  const uint64_t written = LevelsWritten();
  SetDacEntry(200, 1, 2, 3);
  const DacReadout dac = ReadDac();
  EXPECT_EQ(dac.levels_written - written, 3u);
  std::array<uint8_t, 768> expected{};
  expected[3 * 5] = 9;
  expected[3 * 200] = 1, expected[3 * 200 + 1] = 2, expected[3 * 200 + 2] = 3;
  EXPECT_EQ(dac.levels, expected);
  EXPECT_EQ(dac.write_index, 201) << "the adapter moves on after blue";
  EXPECT_EQ(dac.component, 0);
}

TEST_F(PaletteTest, GivenAPalette_WhenSet_ThenEveryEntryIsWrittenOnceInOrder) {
  const Palette palette = DistinctPalette();
  PortOut(kDacWriteIndexPort, 77);
  PortOut(kDacDataPort, 1);
  PortOut(kDacDataPort, 2);
  const uint64_t written = LevelsWritten();
  SetPalette(palette);
  const DacReadout dac = ReadDac();
  EXPECT_EQ(dac.levels_written - written, 768u) << "three levels for each of the 256 entries";
  EXPECT_EQ(dac.levels, palette);
  EXPECT_EQ(dac.write_index, 0) << "the last entry written is 255";
  EXPECT_EQ(dac.component, 0);
  SetPalette(Palette{});
  EXPECT_EQ(Registers(), Palette{});
}

TEST(RotatePalette, GivenDistinctEntries_WhenRotatedOneToLast_ThenEachMovesUpAndTheLastWrapsToOne) {
  const Palette original = DistinctPalette();
  Palette palette = original;
  RotatePalette(palette, 1, 255);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(palette[c], original[c]) << "entry 0 never moves";
    EXPECT_EQ(palette[3 + c], original[3 * 255 + c]);
  }
  for (int k = 2; k < 256; ++k) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(palette[3 * k + c], original[3 * (k - 1) + c]) << k;
  }
  int calls = 1;
  for (; palette != original; ++calls) RotatePalette(palette, 1, 255);
  EXPECT_EQ(calls, 255) << "back in order after exactly 255 rotations, and not before";
}

TEST(RotatePalette, GivenOtherRanges_WhenRotated_ThenOnlyThatRunChanges) {
  const Palette original = DistinctPalette();
  auto entry = [](const Palette& p, int k) {
    return std::vector<int>{p[3 * k], p[3 * k + 1], p[3 * k + 2]};
  };

  Palette same = original;
  RotatePalette(same, 9, 9);
  EXPECT_EQ(same, original);

  Palette run = original;
  RotatePalette(run, 10, 12);
  EXPECT_EQ(entry(run, 10), entry(original, 12));
  EXPECT_EQ(entry(run, 11), entry(original, 10));
  EXPECT_EQ(entry(run, 12), entry(original, 11));
  for (const int k : {0, 9, 13, 255}) EXPECT_EQ(entry(run, k), entry(original, k));

  Palette backwards = original;  // first > last: entry first takes a copy of entry last
  RotatePalette(backwards, 20, 5);
  EXPECT_EQ(entry(backwards, 20), entry(original, 5));
  EXPECT_EQ(entry(backwards, 5), entry(original, 5));
  int changed = 0;
  for (int k = 0; k < 256; ++k) changed += entry(backwards, k) != entry(original, k);
  EXPECT_EQ(changed, 1);

  Palette from_zero = original;  // taken as 1: nothing in front of the palette is read
  RotatePalette(from_zero, 0, 255);
  Palette from_one = original;
  RotatePalette(from_one, 1, 255);
  EXPECT_EQ(from_zero, from_one);
}

TEST_F(PaletteTest, GivenABlackTarget_WhenFadingInOrOut_ThenOneStepWaitsOnceAndWritesBlack) {
  uint64_t written = LevelsWritten();
  FadeIn(Palette{});
  EXPECT_EQ(WaitsSeen().size(), 1u);
  EXPECT_EQ(LevelsWritten() - written, 768u) << "one whole palette";
  log_.events.clear();
  SetPalette(DistinctPalette());
  written = LevelsWritten();
  FadeOut(Palette{});
  EXPECT_EQ(WaitsSeen().size(), 1u);
  EXPECT_EQ(LevelsWritten() - written, 768u);
  EXPECT_EQ(Registers(), Palette{});
}

TEST_F(PaletteTest, GivenAFullScalePalette_WhenFadingIn_ThenSixtyThreeStepsClimbOneLevelEach) {
  Palette target = DistinctPalette();
  target[100] = 63;
  SetPalette(Palette{});
  FadeIn(target);
  // Each wait shows what the step before wrote: black first, then min(s, target).
  const auto seen = WaitsSeen();
  ASSERT_EQ(seen.size(), 63u);
  for (int step = 0; step < 63; ++step) {
    for (int i = 0; i < 768; ++i) {
      ASSERT_EQ(seen[step][i], std::min<int>(step, target[i])) << "step " << step << " level " << i;
    }
  }
  EXPECT_EQ(Registers(), target) << "the last write is the target itself";
}

TEST_F(PaletteTest, GivenOneRedEntry_WhenFadingIn_ThenOnlyItsRedLevelClimbs) {
  Palette target{};
  target[3 * 40] = 63;
  const uint64_t written = LevelsWritten();
  FadeIn(target);
  EXPECT_EQ(LevelsWritten() - written, 63u * 768) << "every step writes the whole palette";
  const auto seen = WaitsSeen();
  ASSERT_EQ(seen.size(), 63u);
  for (int step = 0; step < 63; ++step) {
    for (int i = 0; i < 768; ++i) ASSERT_EQ(seen[step][i], i == 3 * 40 ? step : 0) << step;
  }
  EXPECT_EQ(Registers(), target);
}

TEST_F(PaletteTest, GivenLevelsAbove63_WhenFadingOut_ThenEveryValueOnTheWayDownReachesThePort) {
  Palette start{};
  start[5] = 200;  // entry 1's blue
  start[6] = 3;    // entry 2's red
  FadeOut(start);
  // The adapter keeps the low six bits of whatever reaches it: a level that was clamped or
  // cut short on the way would show here as something else.
  const auto seen = WaitsSeen();
  ASSERT_EQ(seen.size(), 200u) << "as many steps as the largest level";
  for (int step = 1; step < 200; ++step) {
    EXPECT_EQ(seen[step][5], (200 - step) & 0x3F) << step;
    EXPECT_EQ(seen[step][6], std::max(0, 3 - step)) << step;
  }
  EXPECT_EQ(Registers(), Palette{});
}

TEST_F(PaletteTest, GivenAPalette_WhenFadingOut_ThenTheFirstWriteIsOneBelowAndTheLastIsBlack) {
  Palette start = DistinctPalette();
  start[0] = 63;
  SetPalette(start);
  FadeOut(start);
  const auto seen = WaitsSeen();
  ASSERT_EQ(seen.size(), 63u);
  EXPECT_EQ(seen[0], start) << "the fade does not write before its first wait";
  for (int i = 0; i < 768; ++i) EXPECT_EQ(seen[1][i], std::max(0, start[i] - 1)) << i;
  EXPECT_EQ(Registers(), Palette{});
}

}  // namespace
