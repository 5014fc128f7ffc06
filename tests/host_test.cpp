#include <gtest/gtest.h>

#include "host/host.h"
#include "host/host_control.h"

TEST(RandomBelow, GivenAFreshMachine_WhenDrawingTenWith150_ThenTheKnownSequenceComes) {
  StartTestHost({}, {});
  const uint16_t expected[] = {0, 4, 129, 30, 40, 100, 47, 24, 55, 63};
  for (const uint16_t value : expected) EXPECT_EQ(RandomBelow(150), value);
}
