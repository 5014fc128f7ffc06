/*
 * Paces passes against absolute deadlines counted from a kept origin, so a late wake-up shortens
 * the next wait.
 */
#include "host/clock.h"

#include <cerrno>
#include <ctime>

int64_t MonotonicClock::NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void MonotonicClock::SleepUntilNs(int64_t deadline_ns) {
  const timespec deadline{static_cast<time_t>(deadline_ns / 1'000'000'000),
                          static_cast<long>(deadline_ns % 1'000'000'000)};
  // The deadline is absolute, so retrying after a signal adds no time.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void Pacer::Pace() {
  if (rate_ == 0) return;
  const int64_t now = clock_.NowNs();
  if (!started_) {
    started_ = true;
    origin_ns_ = now;
    passes_ = 0;
  }
  ++passes_;
  // Multiplied before dividing, so rounding does not add up: at 70 a second, pass 70 is due
  // exactly one second after the origin.
  const int64_t due = origin_ns_ + static_cast<int64_t>(passes_ * 1'000'000'000 / rate_);
  if (now - due > 250'000'000) {  // far behind: start counting afresh
    origin_ns_ = now;
    passes_ = 0;
    return;
  }
  clock_.SleepUntilNs(due);
}
