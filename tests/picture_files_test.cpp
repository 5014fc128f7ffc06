#include "picture/picture_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/support/picture_images.h"
#include "tests/support/run_program.h"

namespace {

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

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

TEST(OutputSet,
     GivenOutputsWrittenAndCommitted_WhenDone_ThenAllAppearWithTheirContentsAndNothingElse) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  const mode_t old_mask = ::umask(022);
  {
    OutputSet outputs(false);
    ASSERT_FALSE(outputs.Claim(folder + "/a.dat").failed());
    ASSERT_FALSE(outputs.Claim(folder + "/a.png").failed());
    ASSERT_FALSE(outputs.Write(folder + "/a.dat", Bytes(10, 1)).failed());
    ASSERT_FALSE(outputs
                     .WriteWith(folder + "/a.png",
                                [](const std::string& temporary) {
                                  WriteBytes(temporary, Bytes(5, 7));
                                  return std::string();
                                })
                     .failed());
    EXPECT_EQ(Listing(folder).count("a.dat"), 0u);  // nothing under the final names yet
    ASSERT_FALSE(outputs.Commit().failed());
  }
  ::umask(old_mask);
  EXPECT_EQ(Listing(folder), (std::set<std::string>{"a.dat", "a.png"}));
  EXPECT_EQ(ReadBytes(folder + "/a.dat"), Bytes(10, 1));
  EXPECT_EQ(ReadBytes(folder + "/a.png"), Bytes(5, 7));
  struct stat status {};
  ASSERT_EQ(::stat((folder + "/a.dat").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST(OutputSet, GivenAFailureBeforeCommit_WhenTheSetIsDropped_ThenTheFolderIsAsItWas) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  WriteBytes(folder + "/keep", Bytes(3, 0));
  {
    OutputSet outputs(true);
    ASSERT_FALSE(outputs.Claim(folder + "/keep").failed());
    ASSERT_FALSE(outputs.Claim(folder + "/new").failed());
    ASSERT_FALSE(outputs.Write(folder + "/keep", Bytes(9, 9)).failed());
    const Failure failure = outputs.WriteWith(folder + "/new", [](const std::string& temporary) {
      return "cannot write '" + temporary + "': disk full";
    });
    EXPECT_EQ(failure.status, EX_IOERR);
    EXPECT_EQ(failure.line,
              "cannot write '" + folder + "/new': disk full");  // the name the user gave
  }
  EXPECT_EQ(Listing(folder), std::set<std::string>{"keep"});
  EXPECT_EQ(ReadBytes(folder + "/keep"), Bytes(3, 0));
}

TEST(OutputSet,
     GivenAnExistingFile_WhenClaimedWithoutReplace_ThenItIsRefusedAndKeptButReplacedWhenAllowed) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  const std::string path = folder + "/x.pal";
  WriteBytes(path, Bytes(3, 0));
  {
    OutputSet outputs(false);
    const Failure failure = outputs.Claim(path);
    EXPECT_EQ(failure.status, EX_CANTCREAT);
    EXPECT_EQ(failure.line, "'" + path + "' already exists (--force replaces it)");
  }
  EXPECT_EQ(ReadBytes(path), Bytes(3, 0));
  OutputSet outputs(true);
  ASSERT_FALSE(outputs.Claim(path).failed());
  ASSERT_FALSE(outputs.Write(path, Bytes(4, 4)).failed());
  ASSERT_FALSE(outputs.Commit().failed());
  EXPECT_EQ(ReadBytes(path), Bytes(4, 4));
}

TEST(OutputSet,
     GivenAFileAppearingAfterTheClaim_WhenCommittedWithoutReplace_ThenItIsKeptAndNoOutputIsLeft) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  OutputSet outputs(false);
  ASSERT_FALSE(outputs.Claim(folder + "/first").failed());
  ASSERT_FALSE(outputs.Claim(folder + "/second").failed());
  ASSERT_FALSE(outputs.Write(folder + "/first", Bytes(2, 1)).failed());
  ASSERT_FALSE(outputs.Write(folder + "/second", Bytes(2, 2)).failed());
  WriteBytes(folder + "/second", Bytes(2, 9));  // someone else's, made meanwhile
  const Failure failure = outputs.Commit();
  EXPECT_EQ(failure.status, EX_CANTCREAT);
  EXPECT_NE(failure.line.find("second' already exists"), std::string::npos);
  EXPECT_EQ(ReadBytes(folder + "/second"), Bytes(2, 9));
  EXPECT_EQ(Listing(folder).count("first"), 0u);
}

TEST(OutputSet, GivenOutputsThatCannotBeMade_WhenClaimed_ThenEachIsRefusedAtOnce) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  OutputSet outputs(true);
  EXPECT_EQ(outputs.Claim(folder + "/no/such/folder.dat").status, EX_CANTCREAT);
  EXPECT_EQ(outputs.Claim(folder).status, EX_CANTCREAT);  // a folder is not replaced
  ASSERT_FALSE(outputs.Claim(folder + "/twice").failed());
  EXPECT_EQ(outputs.Claim(folder + "/twice").status, EX_USAGE);
}
