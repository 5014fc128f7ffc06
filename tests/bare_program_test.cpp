// The program built without third-party libraries: what needs one says so, and writes
// nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/run_program.h"

namespace {

// Runs the built program twice with --record, once for an .mp4 and once for a .gif name, and
// expects each run to end with status 69 and an explanation on standard error, leaving standard
// output and the shared temporary folder empty.
TEST(BareProgram,
     GivenARecording_WhenTheBuildHasNoRecorder_ThenItIsUnavailableAndNothingIsWritten) {
  const std::string folder = MakeTempFolder();
  for (const char* name : {"demo.mp4", "demo.gif"}) {
    const ProgramRun run = RunProgram(
        ZIDURIZ_PROGRAM, {"--display", "none", "--frames", "1", "--record", name}, folder);
    EXPECT_EQ(run.status, 69) << name;
    EXPECT_THAT(run.err,
                ::testing::MatchesRegex("ziduriz: this build of ziduriz cannot record.*\n"));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::filesystem::remove_all(folder);
}

}  // namespace
