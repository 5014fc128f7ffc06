// The output helper: what appears, what is kept, and what a failure or a signal leaves.
#include "toolbox/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "toolbox/testing.h"

namespace {

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

std::vector<unsigned char> Bytes(std::size_t count, unsigned char first) {
  std::vector<unsigned char> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

Failure WriteAll(OutputSet& outputs, const std::string& path,
                 const std::vector<unsigned char>& bytes) {
  return outputs.Write(path, bytes.data(), bytes.size());
}

struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The renames that put outputs in place, counted; the one numbered `fail_at` fails.
int rename_calls = 0;
int rename_fail_at = 0;
int CountedRename(const char* from, const char* to) {
  if (++rename_calls == rename_fail_at) {
    errno = EPERM;
    return -1;
  }
  return std::rename(from, to);
}

class OutputSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    rename_calls = 0;
    rename_fail_at = 0;
  }
  void TearDown() override {
    SetOutputRenameForTests(nullptr);
    SetOutputLinkInPlaceForTests(false);
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
};

// A new file is put in place by a rename that never replaces (renameat2), or where the file
// system has none, by a hard link and the temporary name's removal: both ways are run.
class PutInPlaceTest : public OutputSetTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    OutputSetTest::SetUp();
    SetOutputLinkInPlaceForTests(GetParam());
  }
};
INSTANTIATE_TEST_SUITE_P(EachWay, PutInPlaceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& way) {
                           return way.param ? "HardLink" : "Rename";
                         });

TEST_P(PutInPlaceTest, GivenOutputsWrittenAndCommitted_WhenDone_ThenAllAppearWithTheirContents) {
  const mode_t old_mask = ::umask(022);
  {
    OutputSet outputs(false);
    ASSERT_FALSE(outputs.Claim(Path("a.dat")).failed());
    ASSERT_FALSE(outputs.Claim(Path("a.png")).failed());
    ASSERT_FALSE(WriteAll(outputs, Path("a.dat"), Bytes(10, 1)).failed());
    ASSERT_FALSE(WriteAll(outputs, Path("a.png"), Bytes(5, 7)).failed());
    EXPECT_EQ(Listing(folder_).count("a.dat"), 0u) << "nothing under the final names yet";
    ASSERT_FALSE(outputs.Commit().failed());
  }
  ::umask(old_mask);
  EXPECT_EQ(Listing(folder_), (std::set<std::string>{"a.dat", "a.png"}));
  EXPECT_EQ(ReadBytes(Path("a.dat")), Bytes(10, 1));
  EXPECT_EQ(ReadBytes(Path("a.png")), Bytes(5, 7));
  EXPECT_EQ(StatOf(Path("a.dat")).st_mode & 0777, 0644u) << "a new file's permissions";
}

TEST_F(OutputSetTest, GivenASetDroppedBeforeItsCommit_WhenDestroyed_ThenTheFolderIsAsItWas) {
  WriteBytes(Path("keep"), Bytes(3, 0));
  {
    OutputSet outputs(true);
    ASSERT_FALSE(outputs.Claim(Path("keep")).failed());
    ASSERT_FALSE(outputs.Claim(Path("new")).failed());
    ASSERT_FALSE(WriteAll(outputs, Path("keep"), Bytes(9, 9)).failed());
  }
  EXPECT_EQ(Listing(folder_), std::set<std::string>{"keep"});
  EXPECT_EQ(ReadBytes(Path("keep")), Bytes(3, 0));
}

TEST_F(OutputSetTest, GivenAnExistingFile_WhenClaimedWithoutReplace_ThenItIsRefusedAndKept) {
  WriteBytes(Path("x.pal"), Bytes(3, 0));
  {
    OutputSet outputs(false);
    const Failure failure = outputs.Claim(Path("x.pal"));
    EXPECT_EQ(failure.status, 73);
    EXPECT_EQ(failure.line, "'" + Path("x.pal") + "' already exists (--force replaces it)");
  }
  EXPECT_EQ(ReadBytes(Path("x.pal")), Bytes(3, 0));
  OutputSet outputs(true);
  ASSERT_FALSE(outputs.Claim(Path("x.pal")).failed());
  ASSERT_FALSE(WriteAll(outputs, Path("x.pal"), Bytes(4, 4)).failed());
  ASSERT_FALSE(outputs.Commit().failed());
  EXPECT_EQ(ReadBytes(Path("x.pal")), Bytes(4, 4));
  EXPECT_EQ(Listing(folder_), std::set<std::string>{"x.pal"});
}

TEST_P(PutInPlaceTest, GivenAFileAppearingAfterTheClaim_WhenCommittedWithoutReplace_ThenItIsKept) {
  OutputSet outputs(false);
  ASSERT_FALSE(outputs.Claim(Path("first")).failed());
  ASSERT_FALSE(outputs.Claim(Path("second")).failed());
  ASSERT_FALSE(WriteAll(outputs, Path("first"), Bytes(2, 1)).failed());
  ASSERT_FALSE(WriteAll(outputs, Path("second"), Bytes(2, 2)).failed());
  WriteBytes(Path("second"), Bytes(2, 9));  // someone else's, made meanwhile
  const Failure failure = outputs.Commit();
  EXPECT_EQ(failure.status, 73);
  EXPECT_NE(failure.line.find("second' already exists"), std::string::npos) << failure.line;
  EXPECT_EQ(ReadBytes(Path("second")), Bytes(2, 9));
  EXPECT_EQ(Listing(folder_), std::set<std::string>{"second"});
}

TEST_F(OutputSetTest, GivenOutputsThatMustNotBeMade_WhenClaimed_ThenEachIsRefusedAtOnce) {
  WriteBytes(Path("picture.dat"), Bytes(4, 0));
  std::filesystem::create_symlink(Path("picture.dat"), Path("link-to-input"));
  OutputSet outputs(true, {Path("picture.dat")});
  const struct {
    std::string path;
    int status;
    const char* says;
  } rows[] = {
      {Path("no/such/folder.gif"), 73, "No such file or directory"},
      {folder_, 73, "is a folder"},
      {Path("picture.dat"), 73, "one of the files read"},
      {Path("link-to-input"), 73, "one of the files read"},
  };
  for (const auto& row : rows) {
    const Failure failure = outputs.Claim(row.path);
    EXPECT_EQ(failure.status, row.status) << row.path;
    EXPECT_NE(failure.line.find(row.says), std::string::npos) << failure.line;
  }
  ASSERT_FALSE(outputs.Claim(Path("twice")).failed());
  EXPECT_EQ(outputs.Claim(Path("twice")).status, 64);
  outputs.Discard();
  EXPECT_EQ(Listing(folder_), (std::set<std::string>{"picture.dat", "link-to-input"}));
  EXPECT_EQ(ReadBytes(Path("picture.dat")), Bytes(4, 0));
}

TEST_F(OutputSetTest, GivenAReplacedFile_WhenCommitted_ThenItKeepsItsModeAndOwner) {
  WriteBytes(Path("private"), Bytes(3, 0));
  ASSERT_EQ(::chmod(Path("private").c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(Path("private").c_str(), 12345, 23456), 0);
  }
  OutputSet outputs(true);
  ASSERT_FALSE(outputs.Claim(Path("private")).failed());
  ASSERT_FALSE(WriteAll(outputs, Path("private"), Bytes(5, 5)).failed());
  ASSERT_FALSE(outputs.Commit().failed());
  const struct stat status = StatOf(Path("private"));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadBytes(Path("private")), Bytes(5, 5));
  if (!root) {
    GTEST_SKIP() << "the owner part needs root, which may give a file to anyone";
  }
  EXPECT_EQ(status.st_uid, 12345u);
  EXPECT_EQ(status.st_gid, 23456u);
}

TEST_F(OutputSetTest, GivenASymbolicLink_WhenReplaced_ThenTheFileItNamesIsReplacedAndTheLinkStays) {
  std::filesystem::create_directory(Path("real"));
  WriteBytes(Path("real/file"), Bytes(3, 0));
  std::filesystem::create_symlink("real/file", Path("link"));
  std::filesystem::create_symlink("real/new", Path("dangling"));
  OutputSet outputs(true);
  ASSERT_FALSE(outputs.Claim(Path("link")).failed());
  ASSERT_FALSE(outputs.Claim(Path("dangling")).failed());
  ASSERT_FALSE(WriteAll(outputs, Path("link"), Bytes(6, 1)).failed());
  ASSERT_FALSE(WriteAll(outputs, Path("dangling"), Bytes(2, 8)).failed());
  ASSERT_FALSE(outputs.Commit().failed());
  EXPECT_TRUE(S_ISLNK(StatOf(Path("link")).st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf(Path("dangling")).st_mode));
  EXPECT_EQ(ReadBytes(Path("real/file")), Bytes(6, 1));
  EXPECT_EQ(ReadBytes(Path("real/new")), Bytes(2, 8));
  EXPECT_EQ(Listing(Path("real")), (std::set<std::string>{"file", "new"}));
}

TEST_F(OutputSetTest, GivenDevices_WhenWritten_ThenTheBytesGoThroughAndTheDevicesStay) {
  const std::string null = TestDeviceNode(folder_, "null");
  {
    OutputSet outputs(false);  // a device is not replaced, so --force is not needed
    ASSERT_FALSE(outputs.Claim(null).failed());
    ASSERT_FALSE(WriteAll(outputs, null, Bytes(100, 0)).failed());
    ASSERT_FALSE(outputs.Commit().failed());
  }
  EXPECT_TRUE(S_ISCHR(StatOf(null).st_mode));
  const std::string full = TestDeviceNode(folder_, "full");
  OutputSet outputs(false);
  ASSERT_FALSE(outputs.Claim(full).failed());
  const Failure failure = WriteAll(outputs, full, Bytes(100, 0));
  EXPECT_EQ(failure.status, 74);
  EXPECT_EQ(failure.line, "cannot write '" + full + "': No space left on device");
  EXPECT_TRUE(S_ISCHR(StatOf(full).st_mode));
}

TEST_F(OutputSetTest, GivenANamedPipeOrStandardOutput_WhenWritten_ThenTheReaderGetsEveryByte) {
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  std::vector<unsigned char> got;
  std::thread reader([&] { got = ReadBytes(Path("pipe")); });
  {
    OutputSet outputs(false);
    ASSERT_FALSE(outputs.Claim(Path("pipe")).failed());
    ASSERT_FALSE(WriteAll(outputs, Path("pipe"), Bytes(200, 3)).failed());
    ASSERT_FALSE(outputs.Commit().failed());
  }
  reader.join();
  EXPECT_EQ(got, Bytes(200, 3));
  EXPECT_TRUE(S_ISFIFO(StatOf(Path("pipe")).st_mode));

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  {
    OutputSet outputs(false);
    ASSERT_FALSE(outputs.Claim("-").failed());
    ASSERT_FALSE(WriteAll(outputs, "-", Bytes(7, 40)).failed());
    ASSERT_FALSE(outputs.Commit().failed());
  }
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::close(pipe_fds[1]);
  unsigned char buffer[16];
  EXPECT_EQ(::read(pipe_fds[0], buffer, sizeof buffer), 7);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 7), Bytes(7, 40));
  ::close(pipe_fds[0]);
  EXPECT_EQ(Listing(folder_), std::set<std::string>{"pipe"});
}

TEST_F(OutputSetTest, GivenANameAtTheFileNameLimit_WhenCommitted_ThenItAppears) {
  const std::string name(NAME_MAX, 'n');
  OutputSet outputs(false);
  ASSERT_FALSE(outputs.Claim(Path(name)).failed());
  ASSERT_FALSE(WriteAll(outputs, Path(name), Bytes(1, 1)).failed());
  ASSERT_FALSE(outputs.Commit().failed());
  EXPECT_EQ(Listing(folder_), std::set<std::string>{name});
}

TEST_F(OutputSetTest, GivenAPairWhoseSecondRenameFails_WhenCommitted_ThenBothOldFilesAreBack) {
  WriteBytes(Path("p.dat"), Bytes(8, 0));
  WriteBytes(Path("p.pal"), Bytes(4, 0));
  for (const bool pal_is_new : {false, true}) {
    SCOPED_TRACE(pal_is_new ? "a new second file" : "two old files");
    if (pal_is_new) std::filesystem::remove(Path("p.pal"));
    rename_calls = 0;
    rename_fail_at = 2;
    SetOutputRenameForTests(CountedRename);
    OutputSet outputs(true);
    ASSERT_FALSE(outputs.Claim(Path("p.dat")).failed());
    ASSERT_FALSE(outputs.Claim(Path("p.pal")).failed());
    ASSERT_FALSE(WriteAll(outputs, Path("p.dat"), Bytes(8, 50)).failed());
    ASSERT_FALSE(WriteAll(outputs, Path("p.pal"), Bytes(4, 50)).failed());
    const Failure failure = outputs.Commit();
    SetOutputRenameForTests(nullptr);
    EXPECT_EQ(failure.status, 74);
    EXPECT_NE(failure.line.find("p.pal"), std::string::npos) << failure.line;
    EXPECT_EQ(rename_calls, 2);
    EXPECT_EQ(ReadBytes(Path("p.dat")), Bytes(8, 0)) << "the first one was put back";
    const std::set<std::string> before =
        pal_is_new ? std::set<std::string>{"p.dat"} : std::set<std::string>{"p.dat", "p.pal"};
    if (!pal_is_new) {
      EXPECT_EQ(ReadBytes(Path("p.pal")), Bytes(4, 0));
    }
    EXPECT_EQ(Listing(folder_), before);
  }
}

// The program's own handlers, as ziduriz-picture has them, in a child; SIGINT arrives right
// after the first of two renames.
int RenameThenInterrupt(const char* from, const char* to) {
  const int result = std::rename(from, to);
  if (++rename_calls == 1) ::raise(SIGINT);
  return result;
}

TEST_F(OutputSetTest,
       GivenASignalBetweenTheRenames_WhenCommitted_ThenThePairIsWholeAndNothingIsLeft) {
  WriteBytes(Path("p.dat"), Bytes(8, 0));
  WriteBytes(Path("p.pal"), Bytes(4, 0));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RemoveOutputsOnSignals();
    SetOutputRenameForTests(RenameThenInterrupt);
    OutputSet outputs(true);
    const bool ok =
        !outputs.Claim(Path("p.dat")).failed() && !outputs.Claim(Path("p.pal")).failed() &&
        !WriteAll(outputs, Path("p.dat"), Bytes(8, 50)).failed() &&
        !WriteAll(outputs, Path("p.pal"), Bytes(4, 50)).failed() && !outputs.Commit().failed();
    ::_exit(ok ? 0 : 1);  // not reached when the signal ends the child as it should
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(ReadBytes(Path("p.dat")), Bytes(8, 50));
  EXPECT_EQ(ReadBytes(Path("p.pal")), Bytes(4, 50)) << "a new .dat beside the old .pal";
  EXPECT_EQ(Listing(folder_), (std::set<std::string>{"p.dat", "p.pal"}));
}

// In a sticky folder a user may not replace another user's file: the second output fails,
// for real, and the first must not stay replaced.
TEST_F(OutputSetTest,
       GivenAStickyFolderWhereTheSecondFileIsSomeoneElses_WhenForced_ThenNothingChanges) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make files of two other users";
  }
  constexpr uid_t kUser = 65534;   // the one who runs the import
  constexpr uid_t kOther = 12345;  // the owner of the old palette
  ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
  WriteBytes(Path("p.dat"), Bytes(8, 0));
  WriteBytes(Path("p.pal"), Bytes(4, 0));
  ASSERT_EQ(::chown(Path("p.dat").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(Path("p.pal").c_str(), kOther, kOther), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(2);
    OutputSet outputs(true);
    const bool claimed = !outputs.Claim(Path("p.dat")).failed() &&
                         !outputs.Claim(Path("p.pal")).failed() &&
                         !WriteAll(outputs, Path("p.dat"), Bytes(8, 50)).failed() &&
                         !WriteAll(outputs, Path("p.pal"), Bytes(4, 50)).failed();
    if (!claimed) ::_exit(3);
    ::_exit(outputs.Commit().status == 74 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no such user, 3: a claim failed, 4: the commit went on";
  EXPECT_EQ(ReadBytes(Path("p.dat")), Bytes(8, 0));
  EXPECT_EQ(ReadBytes(Path("p.pal")), Bytes(4, 0));
  EXPECT_EQ(Listing(folder_), (std::set<std::string>{"p.dat", "p.pal"}));
}

TEST(HoldStandardDescriptors, GivenAClosedStandardOutput_WhenHeld_ThenNoFileTakesItsNumber) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(STDOUT_FILENO);
    HoldStandardDescriptors();
    const int fd = ::open("/dev/null", O_WRONLY);
    const bool write_fails = ::write(STDOUT_FILENO, "x", 1) < 0 && errno == EBADF;
    ::_exit(fd != STDOUT_FILENO && write_fails ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
