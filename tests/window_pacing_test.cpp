#include "host/backends/window/window_pacing.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1'000 * kMs;

struct Outcome {
  int shown = 0;
  int64_t elapsed_ns = 0;
};

// Runs `passes` passes the way the window does: each costs `work_ns`, and presenting a
// picture costs `present_ns` (a vsync that waits makes that the rest of the refresh).
Outcome RunPasses(WindowPacing& pacing, FakeClock& clock, int passes, int64_t work_ns,
                  int64_t present_ns) {
  const int64_t start = clock.NowNs();
  Outcome outcome;
  for (int i = 0; i < passes; ++i) {
    clock.AdvanceNs(work_ns);
    if (pacing.ShowThisPass()) {
      clock.AdvanceNs(present_ns);
      pacing.Shown();
      ++outcome.shown;
    }
    pacing.EndPass();
  }
  outcome.elapsed_ns = clock.NowNs() - start;
  return outcome;
}

}  // namespace

TEST(WindowPacing, GivenAVsyncThatWaits_WhenPassing_ThenEveryPictureIsShownAndNothingMoreIsSlept) {
  FakeClock clock;
  WindowPacing pacing(clock, Speed());
  pacing.SetRefreshRate(60);
  ASSERT_TRUE(pacing.WantsVsync());
  const int64_t refresh = kSecond / 60;
  const Outcome outcome = RunPasses(pacing, clock, 300, 2 * kMs, refresh - 2 * kMs);
  EXPECT_EQ(outcome.shown, 300);
  EXPECT_EQ(outcome.elapsed_ns, 300 * refresh);  // the pacer itself never slept
  EXPECT_FALSE(pacing.PacesRefreshItself());
}

TEST(WindowPacing, GivenAVsyncThatDoesNotWait_WhenPassing_ThenThePacerHoldsTheRefreshRate) {
  for (const int refresh_hz : {60, 144}) {
    FakeClock clock;
    WindowPacing pacing(clock, Speed());
    pacing.SetRefreshRate(refresh_hz);
    RunPasses(pacing, clock, 40, 1 * kMs, 1 * kMs);  // found out within these
    ASSERT_TRUE(pacing.PacesRefreshItself()) << refresh_hz << " Hz";
    const Outcome second = RunPasses(pacing, clock, refresh_hz, 1 * kMs, 1 * kMs);
    EXPECT_EQ(second.shown, refresh_hz);
    EXPECT_NEAR(static_cast<double>(second.elapsed_ns), static_cast<double>(kSecond),
                static_cast<double>(kSecond / refresh_hz))
        << refresh_hz << " Hz";
  }
}

struct SpeedCase {
  Speed speed;
  int64_t work_ns;
  int passes;
  int expected_shown;   // within one
  int64_t expected_ns;  // within one refresh
};

TEST(WindowPacing, GivenASpeed_WhenPassing_ThenTheMachineKeepsItAndTheNewestIsShownOnceARefresh) {
  const SpeedCase cases[] = {
      {Speed::PerSecond(10), 1 * kMs, 10, 10, kSecond},    // slower than the refresh: all shown
      {Speed::PerSecond(60), 1 * kMs, 60, 60, kSecond},    // as fast as the refresh: all shown
      {Speed::PerSecond(100), 1 * kMs, 100, 60, kSecond},  // faster: once a refresh
      {Speed::PerSecond(1000), 0, 1000, 60, kSecond},
      {Speed::Max(), 1 * kMs, 1000, 60, kSecond},  // as fast as the work allows
  };
  for (const SpeedCase& c : cases) {
    FakeClock clock;
    WindowPacing pacing(clock, c.speed);
    pacing.SetRefreshRate(60);
    EXPECT_FALSE(pacing.WantsVsync());
    const Outcome outcome = RunPasses(pacing, clock, c.passes, c.work_ns, 0);
    const std::string label =
        c.speed.IsMax() ? "max" : std::to_string(c.speed.PassesPerSecondOr(0));
    EXPECT_NEAR(outcome.shown, c.expected_shown, 1) << label;
    EXPECT_NEAR(static_cast<double>(outcome.elapsed_ns), static_cast<double>(c.expected_ns),
                static_cast<double>(kSecond / 60))
        << label;
  }
}

TEST(WindowPacing,
     GivenAPresentThatNeverWaits_WhenPassing_ThenTheRefreshRateIsHeldFromTheFirstPass) {
  FakeClock clock;
  WindowPacing pacing(clock, Speed());
  pacing.SetRefreshRate(60);
  pacing.PresentsWithoutWaiting();
  EXPECT_TRUE(pacing.PacesRefreshItself());
  // No burst of pictures first while a vsync that does not wait is being found out.
  const Outcome outcome = RunPasses(pacing, clock, 30, 1 * kMs, 1 * kMs);
  EXPECT_EQ(outcome.shown, 30);
  EXPECT_NEAR(static_cast<double>(outcome.elapsed_ns), static_cast<double>(kSecond / 2),
              static_cast<double>(kSecond / 60));
}

struct HiddenCase {
  const char* name;
  Speed speed;
  int64_t expected_hidden_ns;  // for 120 passes of 1 ms, within one refresh
};

TEST(WindowPacing, GivenAHiddenWindow_WhenPassing_ThenNothingIsShownAndTheClockKeepsThePace) {
  const HiddenCase cases[] = {
      {"refresh", Speed(), 2 * kSecond},  // no vsync to wait for: the clock at 60 Hz
      {"speed 30", Speed::PerSecond(30), 4 * kSecond},
      {"speed max", Speed::Max(), 120 * kMs},  // as fast as it goes: only its own work
  };
  for (const HiddenCase& c : cases) {
    FakeClock clock;
    WindowPacing pacing(clock, c.speed);
    pacing.SetRefreshRate(60);
    const int64_t refresh = kSecond / 60;
    const int64_t present_ns = pacing.WantsVsync() ? refresh - 1 * kMs : 0;
    RunPasses(pacing, clock, 10, 1 * kMs, present_ns);

    pacing.SetHidden(true);
    const Outcome hidden = RunPasses(pacing, clock, 120, 1 * kMs, present_ns);
    EXPECT_EQ(hidden.shown, 0) << c.name;
    EXPECT_NEAR(static_cast<double>(hidden.elapsed_ns), static_cast<double>(c.expected_hidden_ns),
                static_cast<double>(refresh))
        << c.name;

    // Visible again: shown as before, and a vsync that waits is again all the pacing.
    pacing.SetHidden(false);
    const Outcome shown = RunPasses(pacing, clock, 60, 1 * kMs, present_ns);
    EXPECT_GE(shown.shown, 1) << c.name;
    if (pacing.WantsVsync()) {
      EXPECT_EQ(shown.shown, 60) << c.name;
      EXPECT_EQ(shown.elapsed_ns, 60 * refresh) << c.name;
      EXPECT_FALSE(pacing.PacesRefreshItself()) << c.name;
    }
  }
}
