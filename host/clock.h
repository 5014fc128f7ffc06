// Time for the backends where somebody watches: a monotonic clock, a fake one for tests,
// and a pacer that holds the emulated machine to a number of passes a second.
//
// Pacer::Pace is called once a pass; it sleeps for what remains of the pass's share of
// the second. When the machine has fallen more than a quarter of a second behind (a slow
// pass, a stopped process) it starts counting afresh instead of racing to catch up.
// Nothing here fails.
#ifndef ZIDURIZ_HOST_CLOCK_H
#define ZIDURIZ_HOST_CLOCK_H

#include <cstdint>

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowNs() = 0;
  // Returns at the deadline, not before, also when a signal arrives meanwhile (the waits
  // that use it are short; the signal is acted on right after).
  virtual void SleepUntilNs(int64_t deadline_ns) = 0;
};

class MonotonicClock final : public Clock {
 public:
  int64_t NowNs() override;
  void SleepUntilNs(int64_t deadline_ns) override;
};

// Time stands still except when slept through or moved on by hand.
class FakeClock final : public Clock {
 public:
  int64_t NowNs() override { return now_ns_; }
  void SleepUntilNs(int64_t deadline_ns) override {
    if (deadline_ns > now_ns_) now_ns_ = deadline_ns;
  }
  void AdvanceNs(int64_t ns) { now_ns_ += ns; }

 private:
  int64_t now_ns_ = 0;
};

class Pacer {
 public:
  // passes_per_second 0 means as fast as possible: Pace never sleeps.
  Pacer(Clock& clock, uint32_t passes_per_second) : clock_(clock), rate_(passes_per_second) {}
  void Pace();

 private:
  Clock& clock_;
  uint32_t rate_;
  bool started_ = false;
  int64_t origin_ns_ = 0;
  uint64_t passes_ = 0;
};

#endif  // ZIDURIZ_HOST_CLOCK_H
