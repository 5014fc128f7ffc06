// The emulated PC behind host.h: one machine, one thread, static state.
#include "host/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "host/backend.h"
#include "host/colours.h"
#include "host/host_control.h"
#include "host/testing.h"
#include "toolbox/errors.h"
#include "toolbox/output.h"
#include "toolbox/signals.h"

#if defined(__EMSCRIPTEN__)
// A WebAssembly module is loaded at no address: the code offsets the browser gives for a
// return address (the web build links with USE_OFFSET_CONVERTER) count from its first byte.
namespace {
const char* const kLoadAddress = nullptr;
}
#else
extern "C" char __executable_start;  // the linker's name for where the program is loaded
namespace {
const char* const kLoadAddress = &__executable_start;
}
#endif

namespace host_detail {
Dac dac;
}  // namespace host_detail

namespace {

constexpr std::size_t kVideoWindowBytes = 65536;

struct Machine {
  alignas(64) uint8_t video[kVideoWindowBytes] = {};
  uint8_t mode = kTextMode;
  ScreenColours colours;
  Keyboard keyboard;
  uint8_t scan_code_pending = 0;  // an extended key's scan code, for the next TakeKey
  uint32_t generator_state = 0;
  uint16_t io_result = 0;
  std::string io_detail;  // the file and the reason of the last failure, for the user
  uint64_t polls = 0;
  uint64_t key_at_poll = 0;  // --frames
  std::vector<std::string> arguments;
  std::vector<std::unique_ptr<Backend>> backends;
  int console_fd = STDOUT_FILENO;
  std::map<uint16_t, std::unique_ptr<uint8_t[]>> blocks;
  uint16_t next_segment = 0x2000;
  bool memory_refused = false;
  bool end_by_exception = false;
  bool finished = false;
};

Machine machine;

// SIGINT, SIGTERM and SIGHUP come to the toolbox's signal thread (TakeEndingSignals), which
// hands them here and wakes the program's thread; the machine acts on them where the
// demonstration meets it.
std::atomic<int> pending_signal{0};
std::atomic<bool> terminate_quietly{false};
static_assert(std::atomic<int>::is_always_lock_free, "read in signal handlers");

void OnSignal(int signal_number) {
  if (signal_number == SIGTERM && terminate_quietly) EndNow(0, nullptr);
  pending_signal = signal_number;
}

// What a backend changed outside the program, and how to put it back and take it again;
// read in signal handlers.
std::atomic<void (*)()> outside_put_back{nullptr};
std::atomic<void (*)()> outside_take_again{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "read in a signal handler");

// Signals after which the program cannot go on to its next poll. What the backend changed
// outside (a terminal's modes) is put back and the temporary outputs are removed first;
// then the signal takes the action that was there before (the default, or a sanitizer's).
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
struct sigaction previous_crash_actions[std::size(kCrashSignals)];

void OnCrash(int signal_number, siginfo_t* info, void*) {
  if (void (*const put_back)() = outside_put_back.exchange(nullptr)) put_back();
  RemoveTemporaryOutputs();
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == signal_number)
      sigaction(signal_number, &previous_crash_actions[i], nullptr);
  }
  // A fault comes again when the instruction is retried on return, now to the previous
  // action with its own details; a signal that was sent has to be sent again.
  // SIGQUIT and SIGABRT are never faults, also when the kernel sends them (the quit key of
  // a terminal).
  if (info == nullptr || info->si_code <= 0 || signal_number == SIGQUIT ||
      signal_number == SIGABRT) {
    raise(signal_number);
  }
}

struct sigaction stop_action {};

// Stopped (Ctrl+Z in a shell, or kill -TSTP): what the backend changed outside is given back
// to the shell, then the process stops as it would have; OnContinue takes it again.
void OnStop(int) {
  const int saved_errno = errno;
  if (void (*const put_back)() = outside_put_back.load()) put_back();
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);  // returns once the process goes on
  sigaction(SIGTSTP, &stop_action, nullptr);
  // A process group without a shell to continue it is never stopped (the stop is dropped),
  // and then no SIGCONT comes: what was given back is taken again here in any case.
  if (void (*const take_again)() = outside_take_again.load()) take_again();
  errno = saved_errno;
}

void OnContinue(int) {
  const int saved_errno = errno;
  if (void (*const take_again)() = outside_take_again.load()) take_again();
  errno = saved_errno;
}

// A signal that was ignored when the program started (SIGHUP under nohup, SIGINT in a
// background job) stays ignored.
void HandleUnlessIgnored(int signal_number, const struct sigaction& action) {
  struct sigaction before {};
  sigaction(signal_number, nullptr, &before);
  if (before.sa_handler != SIG_IGN) sigaction(signal_number, &action, nullptr);
}

void InstallSignalHandlers() {
  // Before any thread is started, so that no other thread is ever interrupted by one of
  // them: the machine acts on every one in the program's own thread.
  TakeEndingSignals(OnSignal);

  stop_action.sa_handler = OnStop;
  sigemptyset(&stop_action.sa_mask);
  HandleUnlessIgnored(SIGTSTP, stop_action);
  struct sigaction continue_action {};
  continue_action.sa_handler = OnContinue;
  sigemptyset(&continue_action.sa_mask);
  sigaction(SIGCONT, &continue_action, nullptr);

  // A stack of its own for the crash handler, so that a stack overflow can be handled too
  // (unless there is one already: the sanitizers make theirs).
  stack_t current_stack{};
  if (sigaltstack(nullptr, &current_stack) == 0 && (current_stack.ss_flags & SS_DISABLE) != 0) {
    static char crash_stack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = crash_stack;
    stack.ss_size = sizeof crash_stack;
    sigaltstack(&stack, nullptr);
  }
  struct sigaction crash {};
  crash.sa_sigaction = OnCrash;
  crash.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&crash.sa_mask);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
    sigaction(kCrashSignals[i], &crash, &previous_crash_actions[i]);
}

void ActOnSignalNow();

// Every backend gives back what it holds; 0, or the exit status of the first that lost output.
int FinishBackends(RunEnd end) {
  if (machine.finished) return 0;
  machine.finished = true;
  int status = 0;
  for (auto& backend : machine.backends) {
    const int finished = backend->Finish(end);
    if (status == 0) status = finished;
  }
  return status;
}

[[noreturn]] void EndProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (machine.end_by_exception) throw ProgramEnded{status};
  std::exit(status);
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The break key: "^C" at the cursor, and the program ends at once.
[[noreturn]] void Break() {
  machine.keyboard.Clear();
  FinishBackends(RunEnd::kCutShort);
  WriteAll(machine.console_fd, "^C\n");
  EndProcess(kExitBreak);
}

// A backend that fails after start-up (a window that cannot be opened) ends the run like
// one that cannot start: the others give back what they hold, then the message. A signal
// that cut the backend's output short ends the run as that signal does.
[[noreturn]] void BackendFailed(const BackendError& error) {
  ActOnSignalNow();
  FinishBackends(RunEnd::kCutShort);
  std::fprintf(stderr, "ziduriz: %s\n", error.what());
  EndProcess(error.status());
}

template <typename Call>
void ForEachBackend(Call call) {
  try {
    for (auto& backend : machine.backends) call(*backend);
  } catch (const BackendError& error) {
    BackendFailed(error);
  } catch (const std::bad_alloc&) {
    EndOutOfMemory();
  }
}

// Signals arrive at any time; they are acted on where the demonstration meets the host.
void HandleSignals() {
  const int signal_number = pending_signal.exchange(0);
  if (signal_number == 0) return;
  if (signal_number == SIGINT) {
    machine.keyboard.RequestBreak();
    return;
  }
  FinishBackends(RunEnd::kCutShort);
  std::fprintf(stderr, "ziduriz: stopped by %s\n", strsignal(signal_number));
  EndProcess(128 + signal_number);
}

void SetIoError(int errno_value, std::string detail) {
  machine.io_result = DosErrorNumber(errno_value);
  machine.io_detail = std::move(detail);
}

// ENOENT covers both a missing file and a missing folder on the way; DOS told them apart.
bool FolderMissing(std::string_view name) {
  const std::filesystem::path parent = std::filesystem::path(name).parent_path();
  std::error_code error;
  return !parent.empty() && !std::filesystem::is_directory(parent, error);
}

// A signal that cut a blocking call short (a picture read from a pipe that nobody writes
// to) ends the run as it would at the next poll: the break key at once, others with
// 128 + their number.
void ActOnSignalNow() {
  HandleSignals();
  if (machine.keyboard.BreakRequested()) Break();
}

// A base name given with a picture file's own extension ("ziduriz ziduriz.dat", which reads
// ziduriz.dat.dat): a second line of the message, with what was probably meant; empty when
// `name` is no such case.
std::string MeantBaseNameLine(const std::string& name) {
  constexpr std::size_t kExtension = 4;  // ".dat" or ".pal", added to the base name
  if (name.size() <= 2 * kExtension) return {};
  const std::string given = name.substr(0, name.size() - kExtension);
  if (!given.ends_with(".dat") && !given.ends_with(".pal")) return {};
  std::error_code error;
  if (!std::filesystem::is_regular_file(given, error)) return {};
  return "\nziduriz: give the base name: " + Quoted(given.substr(0, given.size() - kExtension));
}

std::string ProgramDirectory() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

bool PendingSignal() {
  return pending_signal != 0;
}

}  // namespace

void HandleProcessSignals() {
  // The outputs learn of these signals: a write to a pipe that nobody reads gives up, and a
  // signal that cuts short the open of a pipe waiting for its reader is acted on.
  SetSignalHook({PendingSignal, ActOnPendingSignal});
  InstallSignalHandlers();
}

void ActOnPendingSignal() {
  ActOnSignalNow();
}

void EndNow(int status, const char* line) {
  if (void (*const put_back)() = outside_put_back.exchange(nullptr)) put_back();
  RemoveTemporaryOutputs();
  if (line != nullptr) WriteAll(STDERR_FILENO, line);
  ::_exit(status);
}

void EndQuietlyOnTerminate() {
  terminate_quietly = true;
}

void SetOutsideChanges(OutsideChanges changes) {
  // Cleared first, so that no handler ever pairs one backend's put-back with another's.
  outside_put_back.store(nullptr);
  outside_take_again.store(changes.take_again);
  outside_put_back.store(changes.put_back);
}

// --- VGA ---------------------------------------------------------------------------------

uint8_t* VideoMemory() {
  return machine.video;
}

void SetVideoMode(uint8_t mode) {
  if (mode == kGraphicsMode) std::memset(machine.video, 0, sizeof machine.video);
  machine.mode = mode;
  ForEachBackend([mode](Backend& backend) { backend.SetMode(mode); });
}

Screen CurrentScreen() {
  const uint32_t* colours =
      machine.colours.Update(host_detail::dac.levels, host_detail::dac.version);
  return Screen{machine.video, colours, host_detail::dac.version};
}

// --- Keyboard and time -----------------------------------------------------------------------

bool KeyWaiting() {
  ++machine.polls;
  if (machine.mode == kGraphicsMode) {
    const Screen shown = CurrentScreen();
    ForEachBackend([&shown](Backend& backend) { backend.Pass(shown, machine.keyboard); });
  }
  if (machine.key_at_poll != 0 && machine.polls == machine.key_at_poll) {
    machine.keyboard.Push(Key{' ', 0x39});
  }
  HandleSignals();
  return machine.scan_code_pending != 0 || machine.keyboard.BreakRequested() ||
         !machine.keyboard.Empty();
}

char TakeKey() {
  HandleSignals();
  if (machine.keyboard.BreakRequested()) Break();
  if (machine.scan_code_pending != 0) {
    const uint8_t scan = machine.scan_code_pending;
    machine.scan_code_pending = 0;
    return static_cast<char>(scan);
  }
  const Key key = machine.keyboard.Take();
  if (key.code == 0) machine.scan_code_pending = key.scan;
  return static_cast<char>(key.code);
}

void WaitMs(uint16_t ms) {
  if (machine.mode == kGraphicsMode) {
    const Screen shown = CurrentScreen();
    ForEachBackend([&shown, ms](Backend& backend) { backend.Wait(shown, ms, machine.keyboard); });
  }
  HandleSignals();
}

// --- Runtime ---------------------------------------------------------------------------------

uint16_t RandomBelow(uint16_t n) {
  machine.generator_state = machine.generator_state * 134775813u + 1u;
  return static_cast<uint16_t>((uint64_t{machine.generator_state} * n) >> 32);
}

void OpenRecordFile(RecordFile& file, std::string_view name, uint16_t record_size) {
  file.name = std::string(name);
  file.record_size = record_size;
  file.handle = -1;
  // Read only: the files are never written, so a read-only picture must load.
  int handle = -1;
  while ((handle = ::open(file.name.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
    ActOnSignalNow();
  }
  if (handle < 0) {
    const int reason = errno;
    if (reason == ENOENT && FolderMissing(file.name)) {
      machine.io_result = kErrorPathNotFound;
      machine.io_detail = "cannot open " + Quoted(name) + ": " + std::strerror(reason);
      return;
    }
    SetIoError(reason, "cannot open " + Quoted(name) + ": " + std::strerror(reason) +
                           MeantBaseNameLine(file.name));
    return;
  }
  struct stat status {};
  if (::fstat(handle, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(handle);
    SetIoError(EISDIR, "cannot open " + Quoted(name) + ": " + std::strerror(EISDIR));
    return;
  }
  file.handle = handle;
}

void ReadRecord(RecordFile& file, void* destination) {
  auto* bytes = static_cast<uint8_t*>(destination);
  std::size_t total = 0;
  while (total < file.record_size) {
    const ssize_t got = ::read(file.handle, bytes + total, file.record_size - total);
    if (got < 0) {
      if (errno == EINTR) {
        ActOnSignalNow();
        continue;
      }
      const int reason = errno;
      SetIoError(reason, "cannot read " + Quoted(file.name) + ": " + std::strerror(reason));
      return;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  if (total < file.record_size) {
    machine.io_result = kErrorReadPastEnd;
    machine.io_detail = Quoted(file.name) + " is too short: it holds " + std::to_string(total) +
                        " bytes, " + std::to_string(file.record_size) + " are needed";
  }
}

void CloseRecordFile(RecordFile& file) {
  if (file.handle < 0) return;
  const int handle = file.handle;
  file.handle = -1;
  if (::close(handle) != 0 && errno != EINTR) {
    const int reason = errno;
    SetIoError(reason, "cannot close " + Quoted(file.name) + ": " + std::strerror(reason));
  }
}

void WriteLine(std::string_view text) {
  HandleSignals();
  std::string line(text);
  line += '\n';
  if (!WriteAll(machine.console_fd, line)) {
    const int reason = errno;
    SetIoError(reason, std::string("cannot write to standard ") +
                           (machine.console_fd == STDOUT_FILENO ? "output: " : "error: ") +
                           std::strerror(reason));
  }
  if (machine.keyboard.BreakRequested()) Break();
}

uint16_t IoResult() {
  const uint16_t number = machine.io_result;
  machine.io_result = 0;
  return number;
}

[[gnu::noinline]] void ErrorStop(uint16_t number) {
  // The place is the return address, counted from where the program is loaded, in the
  // segment:offset form the message always had.
  const auto place = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
                     reinterpret_cast<uintptr_t>(kLoadAddress);
  FinishBackends(RunEnd::kCutShort);
  std::fprintf(stderr, "Runtime error %03u at %04X:%04X.\n", unsigned{number},
               static_cast<unsigned>((place >> 16) & 0xFFFF),
               static_cast<unsigned>(place & 0xFFFF));
  if (!machine.io_detail.empty()) std::fprintf(stderr, "ziduriz: %s\n", machine.io_detail.c_str());
  EndProcess(number);
}

uint16_t AllocateMemory(uint16_t paragraphs) {
  if (machine.memory_refused) return 0;
  // A 16-bit paragraph count of 0 stands for the whole 64 KB (4,096 paragraphs is the
  // texture's block; larger requests are not made by this program).
  const std::size_t bytes = std::size_t{paragraphs == 0 ? 4096u : paragraphs} * 16;
  auto block = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
  if (!block) return 0;
  const uint16_t segment = machine.next_segment;
  machine.next_segment = static_cast<uint16_t>(machine.next_segment + 0x1000);
  if (machine.next_segment == 0) machine.next_segment = 0x1000;
  machine.blocks[segment] = std::move(block);
  return segment;
}

uint8_t* SegmentAddress(uint16_t segment) {
  const auto found = machine.blocks.find(segment);
  return found == machine.blocks.end() ? nullptr : found->second.get();
}

void FreeMemory(uint16_t segment) {
  machine.blocks.erase(segment);
}

void ExitProgram(uint8_t status) {
  int final_status = status;
  const int finished = FinishBackends(RunEnd::kNormal);
  if (final_status == 0) final_status = finished;
  // A signal that came while the recordings were being completed ends the run as always.
  ActOnSignalNow();
  EndProcess(final_status);
}

int ArgumentCount() {
  return static_cast<int>(machine.arguments.size());
}

std::string Argument(int index) {
  if (index < 1 || index > ArgumentCount()) return {};
  return machine.arguments[static_cast<std::size_t>(index - 1)];
}

std::string DefaultBaseName(std::string_view name) {
  std::error_code error;
  const std::string here(name);
  if (std::filesystem::exists(here + ".dat", error)) return here;
  const std::string program_directory = ProgramDirectory();
  if (program_directory.empty()) return here;
  for (const std::string& folder :
       {program_directory, program_directory + "/" ZIDURIZ_DATA_RELATIVE}) {
    const std::string candidate = folder + "/" + here;
    if (std::filesystem::exists(candidate + ".dat", error)) return candidate;
  }
  return here;
}

void EndOutOfMemory() {
  // Nothing here may need more memory than the program had: no strings are built.
  FinishBackends(RunEnd::kOutOfMemory);
  WriteAll(STDERR_FILENO, "ziduriz: out of memory\n");
  EndProcess(kExitOutOfMemory);
}

// --- Control -----------------------------------------------------------------------------------

void StartMachine(MachineSetup setup) {
  std::memset(machine.video, 0, sizeof machine.video);
  machine.mode = kTextMode;
  machine.colours = ScreenColours();
  machine.keyboard = Keyboard();
  machine.scan_code_pending = 0;
  machine.generator_state = 0;
  machine.io_result = 0;
  machine.io_detail.clear();
  machine.polls = 0;
  machine.key_at_poll = setup.frames;
  machine.arguments = std::move(setup.arguments);
  machine.backends = std::move(setup.backends);
  machine.console_fd = setup.console_on_standard_error ? STDERR_FILENO : STDOUT_FILENO;
  machine.blocks.clear();
  machine.next_segment = 0x2000;
  machine.memory_refused = false;
  machine.end_by_exception = false;
  machine.finished = false;
  host_detail::dac = host_detail::Dac();
}

// --- For tests ---------------------------------------------------------------------------------

void EndByException() {
  machine.end_by_exception = true;
}

void SetMemoryRefused(bool refused) {
  machine.memory_refused = refused;
}

DacReadout ReadDac() {
  DacReadout readout{};
  std::memcpy(readout.levels.data(), host_detail::dac.levels, readout.levels.size());
  readout.write_index = host_detail::dac.write_index;
  readout.component = host_detail::dac.component;
  readout.levels_written = host_detail::dac.version;
  return readout;
}

uint8_t CurrentMode() {
  return machine.mode;
}

Keyboard& MachineKeyboard() {
  return machine.keyboard;
}
