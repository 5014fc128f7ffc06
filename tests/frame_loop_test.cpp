// The frame loop's promise to run as fast as the machine draws: once the demonstration
// runs, a pass allocates nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "driver/driver.h"
#include "host/backends/none/none.h"
#include "rotozoom/rotozoom.h"
#include "tests/support/test_backend.h"

namespace {
std::size_t allocations = 0;
}  // namespace

// Every allocation of this test program is counted.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

TEST(FrameLoop, GivenTheDemonstrationRunningHeadless_WhenPassesRun_ThenNothingIsAllocated) {
  std::vector<std::unique_ptr<Backend>> backends;
  backends.push_back(std::make_unique<NoneBackend>());
  StartTestMachine({ZIDURIZ_SOURCE_DIR "/data/ziduriz"}, std::move(backends));
  demo::StartUp();
  ASSERT_GT(allocations, 0u) << "the count does not see this program's allocations";
  for (const RenderPath path : kRenderPaths) {
    if (!RenderPathRuns(path)) continue;
    ASSERT_TRUE(SelectRenderPath(path));
    demo::RunPass();  // the first pass of a path may settle what it needs
    const std::size_t before = allocations;
    for (int pass = 0; pass < 100; ++pass) demo::RunPass();
    EXPECT_EQ(allocations, before) << RenderPathName(path);
  }
  SelectRenderPath(FastestRenderPath());
}

}  // namespace
