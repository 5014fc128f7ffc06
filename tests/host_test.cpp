// The emulated PC: colour registers and video memory, the generator, the keyboard buffer,
// record files and their error numbers, the error stop, host options, pacing and the ends
// that come at once.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/clock.h"
#include "host/colours.h"
#include "host/host.h"
#include "host/host_control.h"
#include "tests/support/run_program.h"
#include "tests/support/test_backend.h"
#include "toolbox/errors.h"
#include "toolbox/output.h"

namespace {

// Each test gets a newly started machine and an empty folder of its own, so neither colours,
// generator state nor files carry over from the test before.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestMachine({}, {});
    folder_ = MakeTempFolder();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
};

// --- VGA ---------------------------------------------------------------------------------

TEST_F(HostTest, GivenDirtyVideoMemory_WhenMode13hIsSet_ThenAllOfTheWindowIsZero) {
  // Filled with a non-zero byte first, so the zeros found below can only come from setting the
  // mode.
  std::memset(VideoMemory(), 0xAB, 65536);
  SetVideoMode(kGraphicsMode);
  const uint8_t* video = VideoMemory();
  EXPECT_TRUE(std::all_of(video, video + 65536, [](uint8_t b) { return b == 0; }));
}

TEST_F(HostTest, GivenAnIndex_WhenLevelsFollow_ThenTheyFillRedGreenBlueAndTheIndexMovesOn) {
  // Nine levels make three entries. The index moves on after each third level and wraps from 255
  // to 0, so 7, 8, 9 land in entry 0.
  PortOut(kDacWriteIndexPort, 254);
  const uint8_t levels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // entries 254, 255, then 0
  for (const uint8_t level : levels) PortOut(kDacDataPort, level);
  const DacReadout dac = ReadDac();
  const auto entry = [&dac](int k) {
    return std::vector<int>{dac.levels[3 * k], dac.levels[3 * k + 1], dac.levels[3 * k + 2]};
  };
  EXPECT_EQ(entry(254), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(entry(255), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(entry(0), (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(dac.levels_written, 9u);
}

// Writing the index also sets the component back to red. Without that, the 1 would land in green,
// as entry 10 has taken only its red. One level into entry 20, the index still reads 20 and the
// component 1.
TEST_F(HostTest, GivenAnIndexWrittenMidEntry_WhenLevelsFollow_ThenTheEntryStartsAtRedAgain) {
  PortOut(kDacWriteIndexPort, 10);
  PortOut(kDacDataPort, 33);  // red of entry 10, then the index is written afresh
  PortOut(kDacWriteIndexPort, 20);
  PortOut(kDacDataPort, 1);
  const DacReadout dac = ReadDac();
  EXPECT_EQ(dac.levels[3 * 10], 33);
  EXPECT_EQ(dac.levels[3 * 20], 1);
  EXPECT_EQ(dac.levels[3 * 20 + 1], 0);
  EXPECT_EQ(dac.write_index, 20);
  EXPECT_EQ(dac.component, 1);
}

TEST_F(HostTest, GivenEveryByteValue_WhenWrittenAsALevel_ThenOnlyItsLowSixBitsAreKept) {
  for (int value = 0; value < 256; ++value) {
    // The index is written anew for each value, since a level moves the component on and the next
    // one would land in green. As an example, 200 is kept as 200 - 3 * 64 = 8.
    PortOut(kDacWriteIndexPort, 7);
    PortOut(kDacDataPort, static_cast<uint8_t>(value));
    ASSERT_EQ(ReadDac().levels[3 * 7], value % 64) << value;
  }
}

TEST_F(HostTest, GivenOtherPorts_WhenWritten_ThenTheColourRegistersStayAsTheyWere) {
  PortOut(0x3C7, 5);
  PortOut(0x3C8 + 2, 9);
  PortOut(0x60, 1);
  // Compares with all zeros, so it relies on the colour registers of a newly started machine being
  // zero. The count shows that no level was taken, not even one of value 0.
  EXPECT_EQ(ReadDac().levels, (std::array<uint8_t, 768>{}));
  EXPECT_EQ(ReadDac().levels_written, 0u);
}

TEST(ScreenColour, GivenEverySixBitLevel_WhenShown_ThenItIsRoundedFrom255Over63) {
  for (int level = 0; level < 64; ++level) {
    EXPECT_EQ(EightBitLevel(static_cast<uint8_t>(level)), std::lround(level * 255.0 / 63)) << level;
  }
  // Worked out: 63 gives 255 (FF), 32 gives 129.52, rounded to 130 (82), and 1 gives 4.05, rounded
  // to 4 (04). Red is the highest byte.
  const uint8_t rgb[3] = {63, 32, 1};
  EXPECT_EQ(ScreenColour(rgb), 0xFF8204u);
}

// The version number alone decides whether the table is worked out again. Whoever changes a level
// must pass a new version, or the old colour goes on being shown.
TEST(ScreenColours, GivenTheSameVersion_WhenAskedAgain_ThenTheTableIsNotRebuilt) {
  uint8_t levels[256][3] = {};
  ScreenColours colours;
  levels[1][0] = 63;
  EXPECT_EQ(colours.Update(levels, 1)[1], 0xFF0000u);
  levels[1][0] = 0;  // changed without a new version: the cached colour stays
  EXPECT_EQ(colours.Update(levels, 1)[1], 0xFF0000u);
  EXPECT_EQ(colours.Update(levels, 2)[1], 0u);
}

// --- Runtime --------------------------------------------------------------------------------

TEST_F(HostTest, GivenAFreshMachine_WhenDrawingTenWith150_ThenTheKnownSequenceComes) {
  // The state starts at 0. The first step makes it 1, and 1 * 150 / 2^32 is 0; the second makes it
  // 134775814, which gives 4.7, cut to 4.
  const uint16_t expected[] = {0, 4, 129, 30, 40, 100, 47, 24, 55, 63};
  for (const uint16_t value : expected) EXPECT_EQ(RandomBelow(150), value);
}

TEST_F(HostTest, GivenAnyBound_WhenDrawing_ThenTheValueIsTheHighPartOfStateTimesBound) {
  // A second copy of the state, kept in step with the machine's. It runs on across the bounds, so
  // a draw must advance the state once whatever its bound, even for 1, where the value can only be
  // 0.
  uint32_t state = 0;
  for (const uint16_t n : {1, 2, 7, 150, 1000, 65535}) {
    for (int i = 0; i < 100; ++i) {
      state = state * 134775813u + 1u;
      // The product needs 64 bits. Its upper half is below n because the state is below 2^32.
      const auto expected = static_cast<uint16_t>((uint64_t{state} * n) >> 32);
      ASSERT_EQ(RandomBelow(n), expected);
      ASSERT_LT(expected, n);
    }
  }
}

TEST(Keyboard, GivenAFullBuffer_WhenOneMoreKeyComes_ThenItIsDroppedAndTheOrderKept) {
  Keyboard keys;
  // Fifteen keys fill the buffer. A refused key must leave the waiting ones as they are, so the
  // reads that follow still give 'a' to 'o'.
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(keys.Push(Key{static_cast<uint8_t>('a' + i), 0}));
  EXPECT_FALSE(keys.Push(Key{'z', 0}));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(keys.Take().code, 'a' + i);
  EXPECT_TRUE(keys.Empty());
}

TEST_F(HostTest, GivenAnExtendedKey_WhenTaken_ThenZeroComesFirstAndTheScanCodeStaysBehind) {
  // A key with code 0 takes two reads: first the 0, then its scan code. A caller that stops after
  // the 0 would find 0x48 as if it were the next key.
  MachineKeyboard().Push(Key{0, 0x48});  // an arrow
  ASSERT_TRUE(KeyWaiting());
  EXPECT_EQ(TakeKey(), 0);
  EXPECT_TRUE(KeyWaiting());  // the scan code waits for a second read
  EXPECT_EQ(TakeKey(), 0x48);
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(HostTest, GivenFramesThree_WhenPolling_ThenAKeyWaitsFromTheThirdPollOn) {
  // Starts the machine again in place of the one from SetUp, now with a frame limit of 3. Asking
  // for a key is what counts the frames here, so the number of calls matters.
  StartTestMachine({}, {}, 3);
  EXPECT_FALSE(KeyWaiting());
  EXPECT_FALSE(KeyWaiting());
  EXPECT_TRUE(KeyWaiting());
}

TEST_F(HostTest, GivenFilesThatCannotBeRead_WhenOpenedAndRead_ThenEachGivesItsNumber) {
  WriteBytes(Path("short.dat"), std::vector<unsigned char>(767, 1));
  WriteBytes(Path("empty.dat"), {});
  std::filesystem::create_directory(Path("folder.dat"));
  WriteBytes(Path("plain"), {1});

  // The structure starts out zeroed and one byte less than its size is copied, so the path always
  // ends in a zero.
  const sockaddr_un address = [&] {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, Path("socket.dat").c_str(), sizeof a.sun_path - 1);
    return a;
  }();
  // Binding creates the socket's entry in the folder. It has a name there, but open() refuses it,
  // which sets it apart from a missing file.
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // A missing file gives 2, but a missing folder on the way, or a plain file used as one, gives 3.
  // 767 bytes are one short of the record, so that file fails with 100, as the empty one does.
  const struct {
    std::string name;
    uint16_t number;
  } rows[] = {
      {"missing.dat", 2}, {"nowhere/missing.dat", 3}, {"plain/under.dat", 3}, {"folder.dat", 5},
      {"short.dat", 100}, {"empty.dat", 100},         {"socket.dat", 152},
  };
  for (const auto& row : rows) {
    RecordFile file;
    uint8_t buffer[768];
    OpenRecordFile(file, Path(row.name), 768);
    uint16_t number = IoResult();
    // The error may come from the open or only from the read, so the read is tried when the open
    // gave 0. Only a file that was opened is closed.
    if (number == 0) {
      ReadRecord(file, buffer);
      number = IoResult();
      CloseRecordFile(file);
    }
    EXPECT_EQ(number, row.number) << row.name;
    EXPECT_EQ(IoResult(), 0) << "reading the number clears it";
  }
  ::close(socket_fd);
}

TEST_F(HostTest, GivenAReadOnlyFileLongerThanTheRecord_WhenRead_ThenTheFirstRecordArrives) {
  std::vector<unsigned char> bytes(769);
  // Since 7 is odd, the pattern repeats only after 256 bytes, so a record read from a slightly
  // wrong place would not match.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  WriteBytes(Path("p.pal"), bytes);
  ::chmod(Path("p.pal").c_str(), 0444);
  RecordFile file;
  // One byte longer than the record, with a marker at the end that an overlong read would
  // overwrite.
  std::vector<unsigned char> record(768 + 1, 0xEE);
  OpenRecordFile(file, Path("p.pal"), 768);
  ASSERT_EQ(IoResult(), 0);
  ReadRecord(file, record.data());
  ASSERT_EQ(IoResult(), 0);
  CloseRecordFile(file);
  ASSERT_EQ(IoResult(), 0);
  EXPECT_TRUE(std::equal(record.begin(), record.begin() + 768, bytes.begin()));
  EXPECT_EQ(record[768], 0xEE) << "nothing past the record is touched";
}

TEST_F(HostTest, GivenTooManyOpenFiles_WhenOpening_ThenTheNumberIsFour) {
  WriteBytes(Path("x.pal"), std::vector<unsigned char>(768));
  std::vector<int> held;
  // Opens the null device until the system refuses, which leaves no descriptor for the record
  // file. Its data was written before this, while files could still be opened.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
  RecordFile file;
  OpenRecordFile(file, Path("x.pal"), 768);
  // The number is kept and the descriptors are given back before the check, because a failure
  // report and TearDown may need some.
  const uint16_t number = IoResult();
  for (const int fd : held) ::close(fd);
  EXPECT_EQ(number, 4);
}

TEST_F(HostTest, GivenAFailedOpen_WhenTheProgramStops_ThenTheRuntimeLineAndTheReasonArePrinted) {
  RecordFile file;
  // IoResult is not called here: it would clear the error, and IoCheck would have nothing to stop
  // for.
  OpenRecordFile(file, Path("gone.dat"), 64000);
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    IoCheck();
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  // The whole text must match. The address and the temporary folder differ from run to run, so
  // they are matched by shape.
  EXPECT_THAT(err, ::testing::MatchesRegex(
                       "Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"
                       "ziduriz: cannot open '.*gone\\.dat': No such file or directory\n"));
}

TEST_F(HostTest, GivenAMemoryRequest_WhenGrantedOrRefused_ThenTheSegmentSaysSo) {
  // The request counts units of 16 bytes: 4096 * 16 = 65536, so 65535 is the last index of the
  // block.
  const uint16_t segment = AllocateMemory(4096);
  ASSERT_NE(segment, 0);
  uint8_t* block = SegmentAddress(segment);
  ASSERT_NE(block, nullptr);
  block[65535] = 1;  // the whole 64 KB is there
  FreeMemory(segment);
  EXPECT_EQ(SegmentAddress(segment), nullptr);
  SetMemoryRefused(true);
  EXPECT_EQ(AllocateMemory(4096), 0);
}

// --- Time ---------------------------------------------------------------------------

TEST(Pacer, GivenThirtyPassesASecond_WhenPassesAreQuick_ThenEachEndsOnItsThirtiethOfASecond) {
  FakeClock clock;
  Pacer pacer(clock, 30);
  for (int pass = 1; pass <= 60; ++pass) {
    clock.AdvanceNs(1'000'000);  // the pass itself takes 1 ms
    pacer.Pace();
  }
  // Timing begins at the first Pace, 1 ms in, and 60 passes of 1/30 s add 2 s. The 1 ms of work
  // counts within each pass; added on top it would give about 2.06 s.
  EXPECT_NEAR(static_cast<double>(clock.NowNs()), 2e9 + 1e6, 1e3);
}

TEST(Pacer, GivenAStall_WhenPacingResumes_ThenItDoesNotRaceToCatchUp) {
  FakeClock clock;
  Pacer pacer(clock, 10);
  pacer.Pace();
  clock.AdvanceNs(5'000'000'000);  // the process was stopped for 5 s
  pacer.Pace();
  const int64_t resumed = clock.NowNs();
  pacer.Pace();
  // The 5 s stall spans 50 passes at 10 a second. They are forgotten, so the pass after it takes a
  // full 0.1 s instead of returning at once.
  EXPECT_NEAR(static_cast<double>(clock.NowNs() - resumed), 1e8, 1e3);
}

// --- Ending at once ----------------------------------------------------------------------------

int put_back_pipe = -1;  // the child's put-back writes one byte here
// Uses only write(), which POSIX allows in a signal handler, since the SIGTERM test gets here from
// inside one.
void PutBackForTest() {
  const char byte = 'p';
  (void)!::write(put_back_pipe, &byte, 1);
}

// The status is the exit code, or 128 plus the signal number for a child that a signal killed. It
// stays -1 when the pipes could not be made.
struct ChildEnd {
  int status = -1;
  std::string err;
  bool put_back = false;
};

// Runs `body` in a child whose standard error and put-back are caught, with a recording's
// output claimed and half written.
template <typename Body>
ChildEnd RunChild(const std::string& output, Body body) {
  int err_pipe[2], back_pipe[2];
  if (::pipe(err_pipe) != 0 || ::pipe(back_pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err_pipe[1], STDERR_FILENO);
    put_back_pipe = back_pipe[1];
    SetOutsideChanges({PutBackForTest, nullptr});
    OutputSet outputs(false);
    // Status 3 means the set-up failed and 4 that the body returned; the tests expect neither, so
    // both show up as failures. _exit keeps the child from running on into the parent's tests.
    if (outputs.Claim(output).failed() || outputs.Write(output, "GIF89a", 6).failed()) ::_exit(3);
    body();
    ::_exit(4);  // not reached: the body ends the child
  }
  ::close(err_pipe[1]);
  ::close(back_pipe[1]);
  // The child is waited for before its pipe is read, so what it prints must fit in the pipe's
  // buffer.
  ChildEnd end;
  int status = 0;
  ::waitpid(child, &status, 0);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char buffer[256];
  for (ssize_t got; (got = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;)
    end.err.append(buffer, got);
  // With the write ends closed in both processes, the read gives 0 instead of waiting when no byte
  // was sent.
  end.put_back = ::read(back_pipe[0], buffer, 1) == 1;
  ::close(err_pipe[0]);
  ::close(back_pipe[0]);
  return end;
}

TEST_F(HostTest,
       GivenAnOutputAndAnOutsideChange_WhenEndingNow_ThenBothAreUndoneAndTheStatusIsKept) {
  const ChildEnd end = RunChild(Path("out.gif"), [] { EndNow(69, "ziduriz: gone\n"); });
  EXPECT_EQ(end.status, 69);
  EXPECT_EQ(end.err, "ziduriz: gone\n");
  EXPECT_TRUE(end.put_back);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 0)
      << "the temporary output is left";
}

TEST_F(HostTest,
       GivenAQuietTerminate_WhenSigtermComes_ThenTheProgramEndsAtOnceWith0AndNothingIsLeft) {
  // Both calls must come before the signal. Without a handler SIGTERM would kill the child, giving
  // 128 + 15 = 143; a handler that only set a flag would let pause() return and end in status 4.
  const ChildEnd end = RunChild(Path("out.gif"), [] {
    HandleProcessSignals();
    EndQuietlyOnTerminate();
    ::kill(::getpid(), SIGTERM);  // to the process, as a screensaver sends it
    ::pause();                    // the handler ends the child: no poll is needed
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");
  EXPECT_TRUE(end.put_back);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 0);
}

}  // namespace
