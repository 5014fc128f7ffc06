#include "picture/picture_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/support/picture_images.h"
#include "tests/support/run_program.h"

namespace {

std::vector<uint8_t> Bytes(std::size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

}  // namespace

TEST(ReadPicture, GivenFilesOfExactlyTheRightSizes_WhenRead_ThenPixelsAndLevelsAreThoseOfTheFiles) {
  const ScratchFolder scratch;
  const std::string base = scratch.path() + "/picture";
  WriteBytes(base + ".dat", Bytes(64000, 0));
  WriteBytes(base + ".pal", Bytes(768, 100));
  Picture picture;
  ASSERT_FALSE(ReadPicture(base, &picture).failed());
  EXPECT_EQ(PictureBytes(picture), Bytes(64000, 0));
  EXPECT_EQ(PaletteBytes(picture), Bytes(768, 100));
  EXPECT_EQ(picture.palette[1], (Levels{103, 104, 105}));
}

TEST(ReadPicture, GivenAMissingOrWronglySizedFile_WhenRead_ThenOneLineNamesItAndTheStatusSaysWhy) {
  struct Case {
    std::size_t picture_bytes;  // 0: no picture file
    std::size_t palette_bytes;  // 0: no palette file
    int status;
    const char* names;
  };
  const Case cases[] = {
      {0, 768, EX_NOINPUT, "picture.dat': No such file"},
      {63999, 768, EX_DATAERR, "picture.dat' holds 63999 bytes"},
      {64001, 768, EX_DATAERR, "picture.dat' holds 64001"},
      {64000, 0, EX_NOINPUT, "picture.pal': No such file"},
      {64000, 767, EX_DATAERR, "picture.pal' holds 767"},
      {64000, 769, EX_DATAERR, "picture.pal' holds 769"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.names);
    const ScratchFolder scratch;
    const std::string base = scratch.path() + "/picture";
    if (test.picture_bytes > 0) WriteBytes(base + ".dat", Bytes(test.picture_bytes, 0));
    if (test.palette_bytes > 0) WriteBytes(base + ".pal", Bytes(test.palette_bytes, 0));
    Picture picture;
    const Failure failure = ReadPicture(base, &picture);
    EXPECT_EQ(failure.status, test.status);
    EXPECT_NE(failure.line.find(test.names), std::string::npos) << failure.line;
    EXPECT_EQ(failure.line.find('\n'), std::string::npos);
  }
}

TEST(ReadWholeFile, GivenAFileLargerThanAllowedOrAFolder_WhenRead_ThenItIsRefused) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  WriteBytes(folder + "/big", Bytes(101, 0));
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadWholeFile(folder + "/big", 100, &bytes).status, EX_DATAERR);
  EXPECT_FALSE(ReadWholeFile(folder + "/big", 101, &bytes).failed());
  EXPECT_EQ(bytes, Bytes(101, 0));
  EXPECT_EQ(ReadWholeFile(folder, 100, &bytes).status, EX_NOINPUT);
}
