/*
 * Checks the reading of a stored picture, a .dat file of 64000 pixel bytes beside a .pal file of
 * 768 palette bytes, and of image input under a byte limit. Problems come back as a Failure
 * holding an exit status and a one-line message. ImageInput is opened first and then read in
 * pieces; since a short read can mean either the end or a refusal, failure() has to be asked
 * afterwards. The tests write their files into scratch folders.
 */
#include "picture/picture_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/support/picture_images.h"
#include "tests/support/run_program.h"

namespace {

// The values count up from `first` and wrap after 255, so a lost, repeated or swapped byte shows
// up in a comparison.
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
  // Three bytes make an entry, so entry 1 holds bytes 3 to 5 of the file, 100 + 3 onwards. Values
  // above 63 are kept as they stand in the file.
  EXPECT_EQ(picture.palette[1], (Levels{103, 104, 105}));
}

TEST(ReadPicture, GivenAMissingOrWronglySizedFile_WhenRead_ThenOneLineNamesItAndTheStatusSaysWhy) {
  struct Case {
    std::size_t picture_bytes;  // 0: no picture file
    std::size_t palette_bytes;  // 0: no palette file
    int status;
    const char* names;
  };
  // Each row spoils one file and leaves the other right, so the name in the message can only come
  // from the spoilt one. Sizes one byte off on either side show that the match must be exact.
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
    // A new folder for each case keeps files of an earlier case from standing in for a missing
    // one.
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

namespace {

// Everything `input` gives, read in pieces of `piece` bytes.
std::vector<uint8_t> ReadAll(ImageInput& input, std::size_t piece) {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    const std::size_t got = input.Read(buffer.data(), piece);
    // Only the first `got` bytes are new; after a short read the rest of the buffer still holds
    // the piece before. For 1000 bytes in pieces of 7, the last read brings 6 and ends the loop.
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < piece) return bytes;
  }
}

}  // namespace

TEST(ImageInput, GivenAFileOrAPipe_WhenReadInPieces_ThenAllOfItComesInOrderUpToTheLimit) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  WriteBytes(folder + "/image", Bytes(1000, 7));
  ImageInput file;
  ASSERT_FALSE(file.Open(folder + "/image", 1000).failed());
  EXPECT_EQ(ReadAll(file, 7), Bytes(1000, 7));
  EXPECT_FALSE(file.failure().failed());
  EXPECT_EQ(file.name(), "'" + folder + "/image'");

  // A pipe has no size to check first: what it gives beyond the limit is refused as read.
  for (const std::size_t limit : {std::size_t{1000}, std::size_t{999}}) {
    SCOPED_TRACE(limit);
    const std::string fifo = folder + "/pipe" + std::to_string(limit);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for both reading and writing also keeps this call from waiting for a reader, which
    // would hang a test that has just one thread.
    const int writer = ::open(fifo.c_str(), O_RDWR);  // kept open: no end of input
    ASSERT_GE(writer, 0);
    const std::vector<uint8_t> bytes = Bytes(1000, 7);
    // The pipe's buffer takes all 1000 bytes, so the write finishes before anything is read.
    ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), 1000);
    ImageInput pipe;
    ASSERT_FALSE(pipe.Open(fifo, limit).failed());
    std::vector<uint8_t> got(limit);
    ASSERT_EQ(pipe.Read(got.data(), limit), limit);
    if (limit == 1000) {
      // Exactly the limit, and the writer still there: nothing more is asked for.
      EXPECT_FALSE(pipe.failure().failed());
    } else {
      // One of the 1000 bytes is still in the pipe, and asking for it is what reveals that the
      // input exceeds 999.
      uint8_t more = 0;
      EXPECT_EQ(pipe.Read(&more, 1), 0u);
      EXPECT_EQ(pipe.failure().status, EX_DATAERR);
      EXPECT_NE(pipe.failure().line.find("is too large to hold (more than 999 bytes)"),
                std::string::npos)
          << pipe.failure().line;
    }
    ::close(writer);
  }
}

TEST(ImageInput, GivenAFileLargerThanAllowedAFolderOrNothing_WhenOpened_ThenItIsRefusedAtOnce) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  WriteBytes(folder + "/big", Bytes(101, 0));
  ImageInput big;
  // A regular file's size is known on opening, so it is refused before any read and the message
  // can give the exact size.
  const Failure too_large = big.Open(folder + "/big", 100);
  EXPECT_EQ(too_large.status, EX_DATAERR);
  EXPECT_NE(too_large.line.find("big' is too large to hold (101 bytes; at most 100)"),
            std::string::npos)
      << too_large.line;
  // The limit is inclusive: 101 bytes pass a limit of 101.
  ImageInput just_right;
  EXPECT_FALSE(just_right.Open(folder + "/big", 101).failed());
  ImageInput directory;
  EXPECT_EQ(directory.Open(folder, 100).status, EX_NOINPUT);
  ImageInput missing;
  EXPECT_EQ(missing.Open(folder + "/missing", 100).status, EX_NOINPUT);
}
