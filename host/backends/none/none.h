// The headless display: nothing is shown, and time is virtual, so a run never sleeps.
//
// Use it for recordings, tests and measurements. It cannot fail.
#ifndef ZIDURIZ_HOST_BACKENDS_NONE_H
#define ZIDURIZ_HOST_BACKENDS_NONE_H

#include "host/backend.h"

class NoneBackend final : public Backend {
 public:
  void SetMode(uint8_t) override {}
  void Wait(const Screen&, uint32_t, Keyboard&) override {}
  void Pass(const Screen&, Keyboard&) override {}
  int Finish(RunEnd) override { return 0; }
};

#endif  // ZIDURIZ_HOST_BACKENDS_NONE_H
