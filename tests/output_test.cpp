// The output helper: what appears, what is kept, and what a failure or a signal leaves.
#include "toolbox/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/handshake.h"
#include "tests/support/run_program.h"
#include "toolbox/testing.h"

namespace {

// Takes in hidden files too, so a temporary file left behind makes a comparison fail. A set makes
// the order in which the folder is read irrelevant.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Gives a rising run that can be told apart by its start: Bytes(3, 0) is 0, 1, 2 and Bytes(4, 50)
// is 50 to 53. Tests use different starts for old and new contents. Values past 255 wrap round to
// 0.
std::vector<unsigned char> Bytes(std::size_t count, unsigned char first) {
  std::vector<unsigned char> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

Failure WriteAll(OutputSet& outputs, const std::string& path,
                 const std::vector<unsigned char>& bytes) {
  return outputs.Write(path, bytes.data(), bytes.size());
}

// Uses lstat so that a symbolic link reports itself and not the file it names; the link checks
// below depend on that. A failure is recorded with EXPECT because ASSERT cannot be used in a
// function that returns a value.
struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The steps that put outputs in place, counted; the one numbered `fail_at` fails.
int placing_steps = 0;
int placing_fail_at = 0;
int CountedStep(int step) {
  placing_steps = step;
  if (step == placing_fail_at) {
    errno = EIO;
    return -1;
  }
  return 0;
}

class OutputSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    placing_steps = 0;
    placing_fail_at = 0;
  }
  void TearDown() override {
    SetOutputPlacingHookForTests(nullptr);
    SetOutputLinkInPlaceForTests(false);
    SetOutputNamedTemporariesForTests(false);
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
};

// The ways a file is made and put in place: with no name until it is linked in (O_TMPFILE,
// where the file system can), or with a hidden name, renamed into place by a rename that never
// replaces (renameat2) or, where the file system has none, linked and the hidden name removed.
enum class Way { kUnnamed, kRename, kHardLink };

void UseWay(Way way) {
  SetOutputNamedTemporariesForTests(way != Way::kUnnamed);
  SetOutputLinkInPlaceForTests(way == Way::kHardLink);
}

class PutInPlaceTest : public OutputSetTest, public ::testing::WithParamInterface<Way> {
 protected:
  void SetUp() override {
    OutputSetTest::SetUp();
    UseWay(GetParam());
  }

  // Runs `body` in a child whose signals end it as ziduriz-picture's do, over a folder that
  // holds only an old pair p.dat and p.pal; the signal that ended the child, or 0 (and a
  // failure) when it ended otherwise.
  int SignalThatEndsAChild(const std::function<void()>& body) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
    WriteBytes(Path("p.dat"), Bytes(8, 0));
    WriteBytes(Path("p.pal"), Bytes(4, 0));
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(30);  // a child that is never ended as it should be ends as SIGALRM
      RemoveOutputsOnSignals();
      body();
      ::_exit(2);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
      ADD_FAILURE() << "no child: " << std::strerror(errno);
      return 0;
    }
    if (!WIFSIGNALED(status)) {
      ADD_FAILURE() << "the child ended with status " << WEXITSTATUS(status);
      return 0;
    }
    return WTERMSIG(status);
  }
};
std::string WayName(const ::testing::TestParamInfo<Way>& way) {
  switch (way.param) {
    case Way::kUnnamed:
      return "Unnamed";
    case Way::kRename:
      return "Rename";
    case Way::kHardLink:
      return "HardLink";
  }
  return "";
}
INSTANTIATE_TEST_SUITE_P(EachWay, PutInPlaceTest,
                         ::testing::Values(Way::kUnnamed, Way::kRename, Way::kHardLink), WayName);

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
    // The inner block ends the set's life before the checks, so its destructor does the clearing
    // up. One claim is written and the other is not, and neither may leave a trace.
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
    // The refusal comes from Claim, before any byte is written. In these tests status 73 goes with
    // a name that cannot be used and 74 with a write or rename that failed.
    const Failure failure = outputs.Claim(Path("x.pal"));
    EXPECT_EQ(failure.status, 73);
    EXPECT_EQ(failure.line, "'" + Path("x.pal") + "' already exists (--force replaces it)");
  }
  EXPECT_EQ(ReadBytes(Path("x.pal")), Bytes(3, 0));
  // The same name is taken once the set is made with true, which allows existing files to be
  // replaced.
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
  // The second argument lists files that no output may replace, even though replacing is allowed.
  // The link row shows that the file behind a name is compared, not the spelling of the path.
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
  // A refused claim does not spoil the set, which still takes other names. Claiming one name twice
  // has its own status, since the two outputs would overwrite each other.
  ASSERT_FALSE(outputs.Claim(Path("twice")).failed());
  EXPECT_EQ(outputs.Claim(Path("twice")).status, 64);
  // Discard gives up the claims while the set is still alive, so the folder can be checked without
  // waiting for the destructor.
  outputs.Discard();
  EXPECT_EQ(Listing(folder_), (std::set<std::string>{"picture.dat", "link-to-input"}));
  EXPECT_EQ(ReadBytes(Path("picture.dat")), Bytes(4, 0));
}

TEST_F(OutputSetTest, GivenAReplacedFile_WhenCommitted_ThenItKeepsItsModeAndOwner) {
  WriteBytes(Path("private"), Bytes(3, 0));
  ASSERT_EQ(::chmod(Path("private").c_str(), 0600), 0);
  // Giving a file to another user needs root, so the owner is changed and checked just in that
  // case.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(Path("private").c_str(), 12345, 23456), 0);
  }
  OutputSet outputs(true);
  ASSERT_FALSE(outputs.Claim(Path("private")).failed());
  ASSERT_FALSE(WriteAll(outputs, Path("private"), Bytes(5, 5)).failed());
  ASSERT_FALSE(outputs.Commit().failed());
  const struct stat status = StatOf(Path("private"));
  // The wider mask takes in the set-user, set-group and sticky bits along with the permissions.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadBytes(Path("private")), Bytes(5, 5));
  // Skipping leaves the test at once, so it stands after the mode and content checks, which run
  // for every user.
  if (!root) {
    GTEST_SKIP() << "the owner part needs root, which may give a file to anyone";
  }
  EXPECT_EQ(status.st_uid, 12345u);
  EXPECT_EQ(status.st_gid, 23456u);
}

TEST_F(OutputSetTest, GivenASymbolicLink_WhenReplaced_ThenTheFileItNamesIsReplacedAndTheLinkStays) {
  std::filesystem::create_directory(Path("real"));
  WriteBytes(Path("real/file"), Bytes(3, 0));
  // A relative target is looked up from the folder that holds the link. "real/new" does not exist
  // yet, so the second link points nowhere until the commit creates its file.
  std::filesystem::create_symlink("real/file", Path("link"));
  std::filesystem::create_symlink("real/new", Path("dangling"));
  OutputSet outputs(true);
  ASSERT_FALSE(outputs.Claim(Path("link")).failed());
  ASSERT_FALSE(outputs.Claim(Path("dangling")).failed());
  ASSERT_FALSE(WriteAll(outputs, Path("link"), Bytes(6, 1)).failed());
  ASSERT_FALSE(WriteAll(outputs, Path("dangling"), Bytes(2, 8)).failed());
  ASSERT_FALSE(outputs.Commit().failed());
  // A rename onto the link's own path would have put a regular file in its place.
  EXPECT_TRUE(S_ISLNK(StatOf(Path("link")).st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf(Path("dangling")).st_mode));
  EXPECT_EQ(ReadBytes(Path("real/file")), Bytes(6, 1));
  EXPECT_EQ(ReadBytes(Path("real/new")), Bytes(2, 8));
  // The files behind the links live in this folder, so it is checked for leftovers too.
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
  // The path must still be a character device; a rename onto it would have left a regular file.
  EXPECT_TRUE(S_ISCHR(StatOf(null).st_mode));
  const std::string full = TestDeviceNode(folder_, "full");
  OutputSet outputs(false);
  ASSERT_FALSE(outputs.Claim(full).failed());
  // The bytes go straight to the device, so its error comes back from the write and does not wait
  // for Commit.
  const Failure failure = WriteAll(outputs, full, Bytes(100, 0));
  EXPECT_EQ(failure.status, 74);
  EXPECT_EQ(failure.line, "cannot write '" + full + "': No space left on device");
  EXPECT_TRUE(S_ISCHR(StatOf(full).st_mode));
}

TEST_F(OutputSetTest, GivenANamedPipeOrStandardOutput_WhenWritten_ThenTheReaderGetsEveryByte) {
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  std::vector<unsigned char> got;
  // Opening a pipe blocks until the other end is opened too, so the reader has to run in a thread
  // of its own before the output is written. The vector is filled by that thread and may be read
  // just after the join.
  std::thread reader([&] { got = ReadBytes(Path("pipe")); });
  {
    // The reader stops at end of file, which comes once the writing end is closed. If the set kept
    // it open beyond this block, the join would hang.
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
  // Standard output is pointed at a pipe for a while, and this copy brings the real one back for
  // the test runner's own messages.
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  {
    OutputSet outputs(false);
    ASSERT_FALSE(outputs.Claim("-").failed());
    // Seven bytes fit in the pipe's buffer, so this write cannot block and needs no reader thread.
    ASSERT_FALSE(WriteAll(outputs, "-", Bytes(7, 40)).failed());
    ASSERT_FALSE(outputs.Commit().failed());
  }
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::close(pipe_fds[1]);
  // The buffer is larger than the 7 bytes expected, so extra output would show in the count that
  // read returns.
  unsigned char buffer[16];
  EXPECT_EQ(::read(pipe_fds[0], buffer, sizeof buffer), 7);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 7), Bytes(7, 40));
  ::close(pipe_fds[0]);
  // The dash stands for standard output and must not create a file of that name.
  EXPECT_EQ(Listing(folder_), std::set<std::string>{"pipe"});
}

TEST_F(OutputSetTest, GivenANameAtTheFileNameLimit_WhenCommitted_ThenItAppears) {
  // The name is as long as the system allows. A temporary name made by adding something to it
  // would be too long to create.
  const std::string name(NAME_MAX, 'n');
  OutputSet outputs(false);
  ASSERT_FALSE(outputs.Claim(Path(name)).failed());
  ASSERT_FALSE(WriteAll(outputs, Path(name), Bytes(1, 1)).failed());
  ASSERT_FALSE(outputs.Commit().failed());
  EXPECT_EQ(Listing(folder_), std::set<std::string>{name});
}

// The second file's place fails when the first is in place already. What was there before is
// back as it was: an old file, nothing, or a file another program made during the run.
TEST_P(PutInPlaceTest, GivenAPairWhoseSecondStepFails_WhenCommitted_ThenEveryOldFileIsBack) {
  enum class Pal { kOld, kNone, kMadeDuringTheRun };
  for (const Pal pal : {Pal::kOld, Pal::kNone, Pal::kMadeDuringTheRun}) {
    SCOPED_TRACE(static_cast<int>(pal));
    std::filesystem::remove(Path("p.pal"));
    WriteBytes(Path("p.dat"), Bytes(8, 0));
    if (pal == Pal::kOld) WriteBytes(Path("p.pal"), Bytes(4, 0));
    placing_fail_at = 2;
    SetOutputPlacingHookForTests(CountedStep);
    OutputSet outputs(true);
    ASSERT_FALSE(outputs.Claim(Path("p.dat")).failed());
    ASSERT_FALSE(outputs.Claim(Path("p.pal")).failed());
    ASSERT_FALSE(WriteAll(outputs, Path("p.dat"), Bytes(8, 50)).failed());
    ASSERT_FALSE(WriteAll(outputs, Path("p.pal"), Bytes(4, 50)).failed());
    if (pal == Pal::kMadeDuringTheRun) WriteBytes(Path("p.pal"), Bytes(4, 9));
    const Failure failure = outputs.Commit();
    SetOutputPlacingHookForTests(nullptr);
    EXPECT_EQ(failure.status, 74);
    EXPECT_NE(failure.line.find("p.pal"), std::string::npos) << failure.line;
    EXPECT_EQ(placing_steps, 2);
    EXPECT_EQ(ReadBytes(Path("p.dat")), Bytes(8, 0)) << "the first one was put back";
    switch (pal) {
      case Pal::kOld:
        EXPECT_EQ(ReadBytes(Path("p.pal")), Bytes(4, 0));
        break;
      case Pal::kMadeDuringTheRun:
        EXPECT_EQ(ReadBytes(Path("p.pal")), Bytes(4, 9)) << "the other program's file is kept";
        break;
      case Pal::kNone:
        break;
    }
    const std::set<std::string> before = pal == Pal::kNone
                                             ? std::set<std::string>{"p.dat"}
                                             : std::set<std::string>{"p.dat", "p.pal"};
    EXPECT_EQ(Listing(folder_), before);
  }
}

// A signal that ends the program while a set is put in place, as ziduriz-picture's signals do,
// in a child with a thread of a library's beside the program's own (one that idles, as
// OpenMP's workers do between their tasks). The signal comes before the commit (all old) or
// at each of its steps (all new), and nothing else is left.
int signal_at_step = 0;
int signal_to_send = 0;
int SignalAtStep(int step) {
  if (step == signal_at_step) ::kill(::getpid(), signal_to_send);
  return 0;
}

TEST_P(PutInPlaceTest, GivenASignalAtEachStep_WhenCommitted_ThenTheSetIsAllOldOrAllNew) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (const int step : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + " at step " + std::to_string(step));
      const int ended_by = SignalThatEndsAChild([&] {
        std::thread idle([] { ::pause(); });
        idle.detach();
        signal_at_step = step;
        signal_to_send = signal_number;
        SetOutputPlacingHookForTests(SignalAtStep);
        OutputSet outputs(true);
        const bool ok = !outputs.Claim(Path("p.dat")).failed() &&
                        !outputs.Claim(Path("p.pal")).failed() &&
                        !outputs.Claim(Path("p.png")).failed() &&
                        !WriteAll(outputs, Path("p.dat"), Bytes(8, 50)).failed() &&
                        !WriteAll(outputs, Path("p.pal"), Bytes(4, 50)).failed() &&
                        !WriteAll(outputs, Path("p.png"), Bytes(2, 50)).failed();
        if (!ok) ::_exit(1);
        if (step == 0) ::kill(::getpid(), signal_number);
        if (outputs.Commit().failed()) ::_exit(3);
        for (;;) ::pause();  // until the signal ends the child
      });
      EXPECT_EQ(ended_by, signal_number);
      const auto listing = Listing(folder_);
      if (listing.count("p.png") == 0) {
        EXPECT_EQ(listing, (std::set<std::string>{"p.dat", "p.pal"}));
        EXPECT_EQ(ReadBytes(Path("p.dat")), Bytes(8, 0));
        EXPECT_EQ(ReadBytes(Path("p.pal")), Bytes(4, 0));
        EXPECT_EQ(step, 0) << "the commit had begun: every file is to be new";
      } else {
        EXPECT_EQ(listing, (std::set<std::string>{"p.dat", "p.pal", "p.png"}));
        EXPECT_EQ(ReadBytes(Path("p.dat")), Bytes(8, 50));
        EXPECT_EQ(ReadBytes(Path("p.pal")), Bytes(4, 50));
        EXPECT_EQ(ReadBytes(Path("p.png")), Bytes(2, 50));
      }
    }
  }
}

// The signal's thread may remove the hidden files just before the program's own thread
// begins its Commit. That Commit then does nothing (it neither places a file nor gives an old
// one a second name), and the program ends as the signal says with every old file as it was.
std::atomic<bool> ending_began{false};
// The call a thread sits in while it waits in pause(), as /proc shows it.
const std::string kInPause = std::to_string(SYS_pause) + " ";
void HoldTheEnding() {
  ending_began = true;
  ending_began.notify_all();
  // Until the program's own thread has stopped: at the start of its Commit, or (were the
  // Commit to go on) at the Commit's first step.
  WaitUntil([] { return BlockedCall(::getpid()).starts_with(kInPause); });
}
int StopAtTheFirstStep(int) {
  for (;;) ::pause();  // the ending ends the program here, in the middle of the Commit
}

TEST_P(PutInPlaceTest,
       GivenAnEndingThatRemovedTheHiddenFiles_WhenACommitBegins_ThenItTouchesNothing) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const int ended_by = SignalThatEndsAChild([&] {
      SetOutputEndingHookForTests(HoldTheEnding);
      OutputSet outputs(true);
      const bool ok = !outputs.Claim(Path("p.dat")).failed() &&
                      !outputs.Claim(Path("p.pal")).failed() &&
                      !WriteAll(outputs, Path("p.dat"), Bytes(8, 50)).failed() &&
                      !WriteAll(outputs, Path("p.pal"), Bytes(4, 50)).failed();
      if (!ok) ::_exit(1);
      SetOutputPlacingHookForTests(StopAtTheFirstStep);
      ::kill(::getpid(), signal_number);
      ending_began.wait(false);
      outputs.Commit();  // the child's end comes in it, or the Commit went through after all
    });
    EXPECT_EQ(ended_by, signal_number);
    EXPECT_EQ(Listing(folder_), (std::set<std::string>{"p.dat", "p.pal"}));
    EXPECT_EQ(ReadBytes(Path("p.dat")), Bytes(8, 0));
    EXPECT_EQ(ReadBytes(Path("p.pal")), Bytes(4, 0));
  }
}

// In a sticky folder (/tmp) a user may not replace another user's file, also one that anybody
// may write to: the claim says so at once, and nothing is left behind, not even a second name
// of the other user's file, which its maker could not remove.
TEST_F(OutputSetTest, GivenAStickyFolderWhereAFileIsSomeoneElses_WhenForced_ThenTheClaimIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make files of two other users";
  }
  constexpr uid_t kUser = 65534;   // the one who runs the import
  constexpr uid_t kOther = 12345;  // the owner of the old palette
  ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
  for (const mode_t mode : {0644, 0666}) {
    SCOPED_TRACE(mode);
    WriteBytes(Path("p.dat"), Bytes(8, 0));
    WriteBytes(Path("p.pal"), Bytes(4, 0));
    ASSERT_EQ(::chown(Path("p.dat").c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown(Path("p.pal").c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(Path("p.pal").c_str(), mode), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(2);
      OutputSet outputs(true);
      if (outputs.Claim(Path("p.dat")).failed()) ::_exit(3);
      const Failure failure = outputs.Claim(Path("p.pal"));
      const bool says = failure.line == "'" + Path("p.pal") +
                                            "' is another user's file in a folder where only its "
                                            "owner may replace it";
      ::_exit(failure.status == 73 && says ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no such user, 3: the own file refused, 4: not 73";
    EXPECT_EQ(ReadBytes(Path("p.dat")), Bytes(8, 0));
    EXPECT_EQ(ReadBytes(Path("p.pal")), Bytes(4, 0));
    EXPECT_EQ(Listing(folder_), (std::set<std::string>{"p.dat", "p.pal"}));
  }
}

// A file that is not in place yet has no name: a program killed outright (SIGKILL, which no
// handler sees) leaves nothing behind.
TEST_F(OutputSetTest, GivenAProgramKilledBeforeItsCommit_WhenTheFolderIsListed_ThenNothingIsLeft) {
  WriteBytes(Path("old.gif"), Bytes(5, 0));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    OutputSet outputs(true);
    const bool ok = !outputs.Claim(Path("new.gif")).failed() &&
                    !outputs.Claim(Path("old.gif")).failed() &&
                    !WriteAll(outputs, Path("new.gif"), Bytes(100, 1)).failed() &&
                    !WriteAll(outputs, Path("old.gif"), Bytes(100, 2)).failed();
    const char said = ok ? 'y' : 'n';
    [[maybe_unused]] const ssize_t written = ::write(ready[1], &said, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(said, 'y');
  EXPECT_EQ(Listing(folder_), std::set<std::string>{"old.gif"});
  EXPECT_EQ(ReadBytes(Path("old.gif")), Bytes(5, 0));
}

// A pipe named as a descriptor of this process (/dev/fd/N, /dev/stdout as a shell's >(...)
// gives it) is written straight through, as the pipe it is.
TEST_F(OutputSetTest, GivenAPipeNamedByItsDescriptor_WhenWritten_ThenTheReaderGetsEveryByte) {
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    SCOPED_TRACE(prefix);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const std::string name = prefix + std::to_string(pipe_fds[1]);
    {
      OutputSet outputs(false);
      const Failure claimed = outputs.Claim(name);
      ASSERT_FALSE(claimed.failed()) << claimed.line;
      EXPECT_FALSE(outputs.IsFile(name));
      ASSERT_FALSE(WriteAll(outputs, name, Bytes(9, 30)).failed());
      ASSERT_FALSE(outputs.Commit().failed());
    }
    ::close(pipe_fds[1]);
    unsigned char buffer[16];
    EXPECT_EQ(::read(pipe_fds[0], buffer, sizeof buffer), 9);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 9), Bytes(9, 30));
    ::close(pipe_fds[0]);
  }
  EXPECT_TRUE(Listing(folder_).empty());
}

// A pipe whose reader reads nothing holds a write for ever; abandoned from another thread,
// the write gives up, and so can the thread that waits for the writer.
TEST_F(OutputSetTest, GivenAWriteThatWaitsForAReader_WhenAbandoned_ThenItGivesUp) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string name = "/dev/fd/" + std::to_string(pipe_fds[1]);
  OutputSet outputs(false);
  ASSERT_FALSE(outputs.Claim(name).failed());
  Failure failure;
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    writing = true;
    failure = WriteAll(outputs, name, Bytes(1 << 20, 0));  // more than any pipe holds
  });
  while (!writing) std::this_thread::yield();
  outputs.Abandon();
  writer.join();
  EXPECT_TRUE(failure.interrupted()) << failure.status << " " << failure.line;
  outputs.Discard();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(HoldStandardDescriptors, GivenAClosedStandardOutput_WhenHeld_ThenNoFileTakesItsNumber) {
  // Closing standard output in a child keeps the test runner's own output open.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(STDOUT_FILENO);
    HoldStandardDescriptors();
    // The system hands out the lowest free number, so without the call above this file would
    // become descriptor 1 and receive whatever the program prints.
    const int fd = ::open("/dev/null", O_WRONLY);
    // A closed descriptor gives EBADF as well, so this alone proves little. Together with the file
    // getting another number, it shows that 1 is taken by something that refuses writes.
    const bool write_fails = ::write(STDOUT_FILENO, "x", 1) < 0 && errno == EBADF;
    ::_exit(fd != STDOUT_FILENO && write_fails ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
