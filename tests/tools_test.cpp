// The project's own drawing tools, run as the build and the README run them: the default
// picture drawn again is the bundled one, byte for byte, and neither tool replaces a file
// it was not allowed to.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using ::testing::HasSubstr;

const std::string kData = std::string(ZIDURIZ_SOURCE_DIR) + "/data/ziduriz";

class ToolsTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string folder_ = MakeTempFolder();
};

TEST_F(ToolsTest, GivenAnExistingPair_WhenTheDefaultPictureIsDrawn_ThenOnlyForceReplacesIt) {
  const ProgramRun first = RunProgram(ZIDURIZ_MAKE_DEFAULT_PICTURE, {"pic"}, folder_);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(ReadBytes(folder_ + "/pic.dat"), ReadBytes(kData + ".dat"));
  EXPECT_EQ(ReadBytes(folder_ + "/pic.pal"), ReadBytes(kData + ".pal"));

  // Only the palette is there: without --force nothing is written, not even the other file.
  std::filesystem::remove(folder_ + "/pic.dat");
  std::filesystem::resize_file(folder_ + "/pic.pal", 10);
  const ProgramRun refused = RunProgram(ZIDURIZ_MAKE_DEFAULT_PICTURE, {"pic"}, folder_);
  EXPECT_EQ(refused.status, 73);
  EXPECT_THAT(refused.err, HasSubstr("'pic.pal' already exists"));
  EXPECT_EQ(Listing(), std::vector<std::string>{"pic.pal"});
  EXPECT_EQ(ReadBytes(folder_ + "/pic.pal").size(), 10u);

  const ProgramRun forced = RunProgram(ZIDURIZ_MAKE_DEFAULT_PICTURE, {"--force", "pic"}, folder_);
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadBytes(folder_ + "/pic.pal"), ReadBytes(kData + ".pal"));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"pic.dat", "pic.pal"}));
}

TEST_F(ToolsTest, GivenThePicturesOwnFile_WhenNamedForTheIcon_ThenItIsRefusedAndKept) {
  ASSERT_EQ(RunProgram(ZIDURIZ_MAKE_DEFAULT_PICTURE, {"pic"}, folder_).status, 0);
  const ProgramRun run = RunProgram(ZIDURIZ_MAKE_ICON, {"pic", "16", "pic.dat"}, folder_);
  EXPECT_EQ(run.status, 73);
  EXPECT_THAT(run.err, HasSubstr("one of the files read"));
  EXPECT_EQ(ReadBytes(folder_ + "/pic.dat"), ReadBytes(kData + ".dat"));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"pic.dat", "pic.pal"}));
}

// The web page's icons are kept in the tree (the web build has no native tools to draw them):
// they are what make_icon draws of the bundled picture now.
TEST_F(ToolsTest, GivenTheWebPagesIcons_WhenDrawnAgain_ThenTheyAreTheOnesInTheTree) {
  for (const char* size : {"192", "512"}) {
    SCOPED_TRACE(size);
    const std::string icon = folder_ + "/icon.png";
    ASSERT_EQ(RunProgram(ZIDURIZ_MAKE_ICON, {kData, size, icon}, folder_).status, 0);
    EXPECT_EQ(ReadBytes(icon),
              ReadBytes(std::string(ZIDURIZ_SOURCE_DIR) + "/web/icon-" + size + ".png"))
        << "draw them again: make_icon data/ziduriz " << size << " web/icon-" << size << ".png";
  }
}

}  // namespace
