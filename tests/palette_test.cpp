// Writing the colour registers, rotating palettes and fading, seen through the ports and
// the waits of a test machine.
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/host_control.h"
#include "palette/palette.h"
#include "tests/support/test_backend.h"

namespace {

class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::make_unique<TestBackend>(log_));
    StartTestHost({}, std::move(backends));
    SetVideoMode(kGraphicsMode);
    log_.events.clear();
  }
  void TearDown() override { TracePorts(nullptr); }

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
  static std::array<uint8_t, 768> Registers() {
    std::array<uint8_t, 768> levels{};
    std::memcpy(levels.data(), host_detail::dac.levels, 768);
    return levels;
  }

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
  std::vector<PortWrite> trace;
  TracePorts(&trace);
  SetDacEntry(200, 1, 2, 3);
  ASSERT_EQ(trace.size(), 4u);
  const PortWrite expected[] = {{0x3C8, 200}, {0x3C9, 1}, {0x3C9, 2}, {0x3C9, 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(trace[i].port, expected[i].port);
    EXPECT_EQ(trace[i].value, expected[i].value);
  }
}

TEST_F(PaletteTest, GivenAPalette_WhenSet_ThenEveryEntryIsWrittenInOrderWith1024PortWrites) {
  const Palette palette = DistinctPalette();
  std::vector<PortWrite> trace;
  TracePorts(&trace);
  SetPalette(palette);
  ASSERT_EQ(trace.size(), 1024u);
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(trace[4 * k].port, 0x3C8);
    EXPECT_EQ(trace[4 * k].value, k);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(trace[4 * k + 1 + c].port, 0x3C9);
      EXPECT_EQ(trace[4 * k + 1 + c].value, palette[3 * k + c]);
    }
  }
  EXPECT_EQ(Registers(), palette);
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
  std::vector<PortWrite> trace;
  TracePorts(&trace);
  FadeIn(Palette{});
  EXPECT_EQ(WaitsSeen().size(), 1u);
  EXPECT_EQ(trace.size(), 1024u);
  log_.events.clear();
  FadeOut(Palette{});
  EXPECT_EQ(WaitsSeen().size(), 1u);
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
  std::vector<PortWrite> trace;
  TracePorts(&trace);
  FadeIn(target);
  ASSERT_EQ(trace.size(), 63u * 1024);
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].port != 0x3C9) continue;
    const std::size_t level = (i % 1024) / 4 * 3 + (i % 4) - 1;
    const int step = static_cast<int>(i / 1024) + 1;
    ASSERT_EQ(trace[i].value, level == 3 * 40 ? step : 0) << i;
  }
}

TEST_F(PaletteTest, GivenLevelsAbove63_WhenFadingOut_ThenTheyGoToThePortUnchangedOnTheWayDown) {
  Palette start{};
  start[5] = 200;
  start[6] = 3;
  std::vector<PortWrite> trace;
  TracePorts(&trace);
  FadeOut(start);
  ASSERT_EQ(trace.size(), 200u * 1024) << "as many steps as the largest level";
  std::vector<int> level5, level6;
  for (int step = 0; step < 200; ++step) {
    // Entry 1 starts at write 4; its blue is bytes 5 (value index 3) and green 4.
    level5.push_back(trace[step * 1024 + 4 + 3].value);
    level6.push_back(trace[step * 1024 + 8 + 1].value);
  }
  for (int step = 0; step < 200; ++step) {
    EXPECT_EQ(level5[step], 199 - step);
    EXPECT_EQ(level6[step], std::max(0, 3 - step - 1));
  }
}

TEST_F(PaletteTest, GivenAPalette_WhenFadingOut_ThenTheFirstWriteIsOneBelowAndTheLastIsBlack) {
  Palette start = DistinctPalette();
  start[0] = 63;
  std::vector<PortWrite> trace;
  TracePorts(&trace);
  FadeOut(start);
  ASSERT_EQ(trace.size() % 1024, 0u);
  EXPECT_EQ(trace.size() / 1024, 63u);
  for (int k = 0; k < 256; ++k) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(trace[4 * k + 1 + c].value, std::max(0, start[3 * k + c] - 1));
    }
  }
  EXPECT_EQ(Registers(), Palette{});
  EXPECT_EQ(WaitsSeen().size(), 63u);
}

}  // namespace
