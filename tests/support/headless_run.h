// What the screen shows at each pass of a headless run of the demonstration, for the
// end-to-end tests that compare a real display (a window, a terminal) with it. The run is
// made in the test's own process on the test backend; its closing lines are kept off the
// test's output. A test that includes this links the driver library.
#ifndef ZIDURIZ_TESTS_SUPPORT_HEADLESS_RUN_H
#define ZIDURIZ_TESTS_SUPPORT_HEADLESS_RUN_H

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/colours.h"
#include "tests/support/test_backend.h"

struct HeadlessPass {
  std::vector<uint8_t> indices;       // the screen's 64,000 bytes
  std::array<uint32_t, 256> colours;  // 0x00RRGGBB of each register
};

// The first `passes` passes of a run on the picture `base` (BASE.dat and BASE.pal).
inline std::vector<HeadlessPass> RunHeadless(const std::string& base, uint32_t passes) {
  TestBackend::Log log;
  log.keep_screens = true;
  std::vector<std::unique_ptr<Backend>> backends;
  backends.push_back(std::make_unique<TestBackend>(log));
  StartTestMachine({base}, std::move(backends), passes);
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null_fd, STDOUT_FILENO);
  try {
    demo::RunProgram();
  } catch (const ProgramEnded&) {
  }
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::close(null_fd);
  std::vector<HeadlessPass> result;
  std::size_t pass = 0;
  for (const BackendEvent& event : log.events) {
    if (event.kind != BackendEvent::kPass) continue;
    HeadlessPass shown{log.screens[pass++], {}};
    for (int i = 0; i < 256; ++i) shown.colours[i] = ScreenColour(&event.levels[3 * i]);
    result.push_back(std::move(shown));
  }
  return result;
}

#endif  // ZIDURIZ_TESTS_SUPPORT_HEADLESS_RUN_H
