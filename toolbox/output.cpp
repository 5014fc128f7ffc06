#include "toolbox/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "toolbox/errors.h"
#include "toolbox/exit_status.h"
#include "toolbox/signals.h"
#include "toolbox/testing.h"

namespace {

#if defined(__EMSCRIPTEN__)
// A page has one thread and is never sent a signal.
int ThisThread() {
  return 1;
}
void WakeThread(int) {}
#else
int ThisThread() {
  return static_cast<int>(::syscall(SYS_gettid));
}
void WakeThread(int thread) {
  ::syscall(SYS_tgkill, ::getpid(), thread, WakeSignal());
}
#endif

// --- Hidden names a signal handler may remove -------------------------------------------------

// Copied where a signal handler can read them, since all it may do is unlink them. A name is
// written before its slot is marked used, and the slot is freed before the name is reused.
constexpr int kMaxTemporaries = 32;
constexpr std::size_t kMaxTemporaryName = 4096;
char temporary_names[kMaxTemporaries][kMaxTemporaryName];
volatile std::sig_atomic_t temporary_used[kMaxTemporaries];

void Remember(const std::string& name) {
  if (name.size() >= kMaxTemporaryName) return;
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (temporary_used[i] != 0) continue;
    std::memcpy(temporary_names[i], name.c_str(), name.size() + 1);
    temporary_used[i] = 1;
    return;
  }
}

void Forget(const std::string& name) {
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (temporary_used[i] != 0 && name == temporary_names[i]) temporary_used[i] = 0;
  }
}

// --- Commits under way -------------------------------------------------------------------------

// One Commit at a time; the thread whose Commit is under way, for the signal handlers that
// must wait for it.
std::mutex commit_mutex;
std::atomic<int> committing_thread{0};
// A handler that ends the program waits for the Commit under way: once it is through, the
// committing thread goes no further, so that the program ends by that handler, as the
// signal says, and not by what the committing thread would have done next.
std::atomic<bool> ending_after_commit{false};
// Set once the program is ending with its hidden files removed. A Commit that begins after
// that never goes on: the ending thread may already have removed what the Commit would
// place, and it would leave the old files' second names behind when the program ends.
std::atomic<bool> outputs_removed_for_ending{false};

// Marks a Commit under way. The signals whose handlers end the program with the outputs
// removed (a quit key's SIGQUIT, a stop's SIGTSTP) are held off in the committing thread, so
// that their handlers run in another one, where they wait for the Commit to be through.
class CommitUnderWay {
 public:
  CommitUnderWay() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : {SIGQUIT, SIGTSTP, SIGINT, SIGTERM, SIGHUP})
      sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
    committing_thread = ThisThread();
    // Marked first and then looked, as RemoveTemporaryOutputs does the other way round:
    // either it waits for this Commit, or this Commit sees that it is ending.
    if (outputs_removed_for_ending) {
      committing_thread = 0;
      for (;;) ::pause();  // until the ending thread ends the program
    }
  }
  ~CommitUnderWay() {
    committing_thread = 0;
    if (ending_after_commit) {
      for (;;) ::pause();  // until the waiting handler ends the program
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  CommitUnderWay(const CommitUnderWay&) = delete;
  CommitUnderWay& operator=(const CommitUnderWay&) = delete;

 private:
  sigset_t before_;
};

// --- Test hooks --------------------------------------------------------------------------------

int (*placing_hook)(int step) = nullptr;
int placing_steps = 0;
void (*ending_hook)() = nullptr;
bool link_in_place_for_tests = false;
bool named_temporaries_for_tests = false;

// Each step that puts something in place (or back) asks the tests' hook first.
bool StepAllowed() {
  return placing_hook == nullptr || placing_hook(++placing_steps) == 0;
}

// --- Names -------------------------------------------------------------------------------------

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file `path` comes to be: symbolic links followed, also one that names nothing yet.
// (A link of /proc's to a descriptor with no name, "pipe:[N]", is never followed here: such
// a path is opened as it stands, see Claim.)
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 256) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<std::size_t>(length) >= link.size()) return current;
    link.resize(static_cast<std::size_t>(length));
    current = link.starts_with('/') ? link : FolderOf(current) + "/" + link;
  }
  return current;  // a loop: the open that follows reports it
}

// A free hidden name in `folder`: made, then with `keep` left there, otherwise removed again.
// Returns the descriptor (or 0 when not kept), or -1 with errno set. A name that is
// `remembered` is removed by RemoveTemporaryOutputs as long as it is.
int MakeHidden(const std::string& folder, std::string& name, bool remembered) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned number = (static_cast<unsigned>(now.tv_nsec) ^
                             static_cast<unsigned>(::getpid()) * 2654435761u ^ ++counter * 40503u) &
                            0xFFFFFF;
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, ".ziduriz-%06x", number);
    name = folder + "/" + leaf;
    if (remembered) Remember(name);  // before it exists, so that no moment is unguarded
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    const int error = errno;
    if (remembered) Forget(name);
    errno = error;
    if (error != EEXIST) return -1;
  }
  return -1;
}

// A name in `folder` that is free now, for a moment's use (a backup, a link): taken and let
// go again. Empty when none can be had (errno set).
std::string FreeHiddenName(const std::string& folder) {
  std::string name;
  const int fd = MakeHidden(folder, name, false);
  if (fd < 0) return {};
  ::close(fd);
  ::unlink(name.c_str());
  return name;
}

// A file with no name in `folder`, to be linked in at the Commit, where the file system and
// /proc allow it; -1 otherwise.
int MakeUnnamed(const std::string& folder) {
#if defined(O_TMPFILE)
  if (named_temporaries_for_tests || ::access("/proc/self/fd", X_OK) != 0) return -1;
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
  (void)folder;
  return -1;
#endif
}

// Gives the unnamed file of `fd` the name `to`, which must be free.
int LinkIn(int fd, const std::string& to) {
  char from[64];
  std::snprintf(from, sizeof from, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
}

// Puts a named file in place where nothing is yet, checked at the moment of the rename
// itself: EEXIST when something is.
int RenameIfFree(const std::string& from, const std::string& to) {
#if defined(RENAME_NOREPLACE)  // not in every C library (the web build's has none)
  if (!link_in_place_for_tests) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
  }
#endif
  // File systems without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

Failure SystemFailure(int status, const std::string& doing, const std::string& path, int error) {
  return {status, doing + " " + Quoted(path) + ": " + std::strerror(error)};
}

Failure AlreadyExists(const std::string& path) {
  return {kExitCantCreate, Quoted(path) + " already exists (--force replaces it)"};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file `status` of `target` may be replaced by this user: in a folder with the
// sticky bit (/tmp), only the file's owner or the folder's may rename over it.
bool MayReplace(const std::string& target, const struct stat& status) {
  struct stat folder {};
  if (::stat(FolderOf(target).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) {
    return true;
  }
  const uid_t user = ::geteuid();
  return user == 0 || status.st_uid == user || folder.st_uid == user;
}

void EnsureWakeHandled() {
  static std::once_flag done;
  std::call_once(done, [] {
    struct sigaction before {};
    sigaction(WakeSignal(), nullptr, &before);
    if (before.sa_handler == SIG_DFL) {
      struct sigaction wake {};
      wake.sa_handler = [](int) {};
      sigemptyset(&wake.sa_mask);
      sigaction(WakeSignal(), &wake, nullptr);
    }
  });
}

void EndAfterCommit(int signal_number) {
  RemoveTemporaryOutputs();
  ::signal(signal_number, SIG_DFL);
  sigset_t this_one;
  sigemptyset(&this_one);
  sigaddset(&this_one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &this_one, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // not reached: the signal ends the process
}

}  // namespace

void SetOutputPlacingHookForTests(int (*hook)(int step)) {
  placing_hook = hook;
  placing_steps = 0;
}

void SetOutputEndingHookForTests(void (*hook)()) {
  ending_hook = hook;
}

void SetOutputLinkInPlaceForTests(bool on) {
  link_in_place_for_tests = on;
}

void SetOutputNamedTemporariesForTests(bool on) {
  named_temporaries_for_tests = on;
}

// --- OutputSet ---------------------------------------------------------------------------------

OutputSet::OutputSet(bool replace, std::vector<std::string> inputs)
    : replace_(replace), inputs_(std::move(inputs)) {}

OutputSet::~OutputSet() {
  Discard();
}

const OutputSet::Output* OutputSet::Find(const std::string& path) const {
  for (const Output& output : outputs_) {
    if (output.path == path) return &output;
  }
  return nullptr;
}

Failure OutputSet::Claim(const std::string& path) {
  if (Find(path) != nullptr) return {kExitUsage, Quoted(path) + " is named for two outputs"};
  if (path == "-") {
    Output output;
    output.path = output.target = path;
    output.fd = STDOUT_FILENO;
    output.stream_out = true;
    outputs_.push_back(output);
    return {};
  }
  Output output;
  output.path = path;
  struct stat status {};
  bool exists = ::stat(path.c_str(), &status) == 0;
  // A device or a pipe is opened as it is named, also through a descriptor's name in /proc
  // (/dev/stdout, /dev/fd/N), whose link names no file; a file's name is followed to the file
  // itself, which is what is replaced.
  const bool stream = exists && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
  output.target = stream ? path : FollowLinks(path);
  for (const Output& other : outputs_) {
    if (other.target == output.target)
      return {kExitUsage, Quoted(path) + " and " + Quoted(other.path) + " are the same file"};
  }
  if (!stream) exists = ::stat(output.target.c_str(), &status) == 0;
  if (exists) {
    if (S_ISDIR(status.st_mode)) return {kExitCantCreate, Quoted(path) + " is a folder"};
    for (const std::string& input : inputs_) {
      struct stat input_status {};
      if (::stat(input.c_str(), &input_status) == 0 && SameFile(status, input_status)) {
        return {kExitCantCreate, Quoted(path) + " is one of the files read: it is never replaced"};
      }
    }
    if (!S_ISREG(status.st_mode)) {
      // A device or a pipe takes the bytes as they come; nothing is renamed over it. Opening
      // a named pipe waits for its reader, which a signal cuts short.
      int fd = -1;
      for (;;) {
        fd = ::open(output.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) break;
        if (SignalPending()) {
          ActOnSignal();  // which ends the program, where the program handles signals
          errno = EINTR;
          break;
        }
      }
      if (fd < 0) return SystemFailure(kExitCantCreate, "cannot write to", path, errno);
      output.fd = fd;
      outputs_.push_back(output);
      return {};
    }
    if (!replace_) return AlreadyExists(path);
    if (!MayReplace(output.target, status)) {
      return {kExitCantCreate, Quoted(path) + " is another user's file in a folder where only " +
                                   "its owner may replace it"};
    }
  } else if (errno != ENOENT) {
    return SystemFailure(kExitCantCreate, "cannot create", path, errno);
  }
  const std::string folder = FolderOf(output.target);
  output.fd = MakeUnnamed(folder);
  if (output.fd < 0) output.fd = MakeHidden(folder, output.temporary, true);
  if (output.fd < 0) return SystemFailure(kExitCantCreate, "cannot create", path, errno);
  output.file = true;
  if (exists) {
    // The file keeps what it had; an owner the process may not give is left as it comes.
    ::fchmod(output.fd, status.st_mode & 07777);
    if (::fchown(output.fd, status.st_uid, status.st_gid) != 0) {
      [[maybe_unused]] const int ignored =
          ::fchown(output.fd, static_cast<uid_t>(-1), status.st_gid);
    }
  }
  outputs_.push_back(output);
  return {};
}

int OutputSet::Descriptor(const std::string& path) const {
  const Output* output = Find(path);
  return output != nullptr ? output->fd : -1;
}

bool OutputSet::IsFile(const std::string& path) const {
  const Output* output = Find(path);
  return output != nullptr && output->file;
}

Failure OutputSet::Write(const std::string& path, const void* bytes, std::size_t size) {
  const Output* output = Find(path);
  if (output == nullptr || output->fd < 0) {
    return {kExitSoftware, Quoted(path) + " was not claimed as an output"};
  }
  EnsureWakeHandled();
  writing_ = ThisThread();
  struct Done {
    std::atomic<int>& writing;
    ~Done() { writing = 0; }
  } done{writing_};
  const auto* data = static_cast<const char*>(bytes);
  while (size > 0) {
    // A pipe or a device may wait for its reader for ever; a file is written to its end,
    // so that a recording cut short by a signal can still be completed.
    if (abandoned_ || (!output->file && SignalPending())) {
      return {kInterruptedBySignal, "writing " + Quoted(path) + " was cut short"};
    }
    ssize_t put = 0;
    {
      const InterruptibleCall call;
      put = ::write(output->fd, data, size);
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return SystemFailure(kExitIoError, "cannot write", path, errno);
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

void OutputSet::Abandon() {
  abandoned_ = true;
  // A wake that comes just before the write begins is lost: it is sent until the write is
  // over.
  for (int who = writing_.load(); who != 0; who = writing_.load()) {
    WakeThread(who);
    const timespec step{0, 5'000'000};
    ::nanosleep(&step, nullptr);
  }
}

Failure OutputSet::Commit() {
  // Everything written reaches the disk before any name changes; a device or a pipe is done.
  for (Output& output : outputs_) {
    if (output.fd < 0) continue;
    if (output.file) {
      if (::fsync(output.fd) != 0) {
        const Failure failure = SystemFailure(kExitIoError, "cannot write", output.path, errno);
        Discard();
        return failure;
      }
      continue;
    }
    const int fd = output.fd;
    output.fd = -1;
    if (!output.stream_out && ::close(fd) != 0 && errno != EINTR) {
      const Failure failure = SystemFailure(kExitIoError, "cannot write", output.path, errno);
      Discard();
      return failure;
    }
  }
  Failure failure;
  {
    const std::lock_guard lock(commit_mutex);
    const CommitUnderWay under_way;
    failure = PutEveryFileInPlace();
  }
  if (failure.failed()) {
    Discard();
    return failure;
  }
  std::vector<std::string> folders;
  for (Output& output : outputs_) {
    if (output.file) folders.push_back(FolderOf(output.target));
    if (output.fd >= 0 && !output.stream_out) ::close(output.fd);
    output.fd = -1;
  }
  outputs_.clear();
  // The new names themselves reach the disk too.
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  return {};
}

// Every file of the set in place, or none: old files that are replaced keep a second name
// until the last one is through, so that any failure on the way can put every one of them
// back. Whether a file is there is looked at now, not at the claim: one that another
// program made meanwhile is kept as an old one is. The old files' second names are never
// among the remembered ones: a crash must not remove the only name an old file has.
Failure OutputSet::PutEveryFileInPlace() {
  struct Placing {
    std::string backup;   // the old file's second name; empty: nothing was there
    bool moved = false;   // the old file was renamed away rather than linked
    bool placed = false;  // the new file is at its name
    std::string linked;   // the name an unnamed file was given on its way, if any
  };
  std::vector<Placing> placing(outputs_.size());

  const auto undo = [&] {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      Output& output = outputs_[i];
      if (!output.file) continue;
      Placing& step = placing[i];
      if (step.placed) {
        if (!step.backup.empty()) {
          std::rename(step.backup.c_str(), output.target.c_str());
        } else {
          ::unlink(output.target.c_str());
        }
      } else if (step.moved) {
        std::rename(step.backup.c_str(), output.target.c_str());
      } else if (!step.backup.empty()) {
        ::unlink(step.backup.c_str());
      }
      if (!step.linked.empty()) {
        ::unlink(step.linked.c_str());
        Forget(step.linked);
      }
    }
  };

  // A second name for the old file at `i`'s place, if there is one.
  const auto keep_old = [&](std::size_t i) -> Failure {
    const Output& output = outputs_[i];
    struct stat status {};
    if (::lstat(output.target.c_str(), &status) != 0) {
      if (errno == ENOENT) return {};
      return SystemFailure(kExitIoError, "cannot replace", output.path, errno);
    }
    if (!replace_) return AlreadyExists(output.path);
    const std::string name = FreeHiddenName(FolderOf(output.target));
    if (name.empty()) return SystemFailure(kExitIoError, "cannot replace", output.path, errno);
    if (::link(output.target.c_str(), name.c_str()) != 0) {
      if (errno == ENOENT) return {};  // gone meanwhile: nothing to keep
      // No second link where the file system or the file's owner refuses one: the old file
      // moves to the free name instead, for the moment between the two renames.
      if (!StepAllowed() || std::rename(output.target.c_str(), name.c_str()) != 0) {
        return SystemFailure(kExitIoError, "cannot replace", output.path, errno);
      }
      placing[i].moved = true;
    }
    placing[i].backup = name;
    return {};
  };

  // The new file of `i` at its name: over the old one kept, or where nothing is.
  const auto put = [&](std::size_t i) -> Failure {
    Output& output = outputs_[i];
    Placing& step = placing[i];
    if (!StepAllowed())
      return SystemFailure(kExitIoError, "cannot put in place", output.path, errno);
    const bool unnamed = output.temporary.empty();
    if (step.backup.empty()) {
      const int result = unnamed ? LinkIn(output.fd, output.target)
                                 : RenameIfFree(output.temporary, output.target);
      if (result == 0) return {};
      if (errno != EEXIST)
        return SystemFailure(kExitIoError, "cannot put in place", output.path, errno);
      // Made by another program just now: kept as an old file, or refused.
      if (Failure failure = keep_old(i); failure.failed()) return failure;
      if (step.backup.empty()) return AlreadyExists(output.path);
    }
    std::string from = output.temporary;
    if (unnamed) {
      // Only a rename replaces a file in one step; the unnamed file needs a name for it.
      step.linked = FreeHiddenName(FolderOf(output.target));
      if (!step.linked.empty()) Remember(step.linked);
      if (step.linked.empty() || LinkIn(output.fd, step.linked) != 0) {
        const Failure failure = SystemFailure(kExitIoError, "cannot replace", output.path, errno);
        if (!step.linked.empty()) Forget(step.linked);
        step.linked.clear();
        return failure;
      }
      from = step.linked;
    }
    if (std::rename(from.c_str(), output.target.c_str()) != 0) {
      return SystemFailure(kExitIoError, "cannot put in place", output.path, errno);
    }
    if (unnamed) {
      Forget(step.linked);
      step.linked.clear();
    }
    return {};
  };

  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (!outputs_[i].file) continue;
    if (Failure failure = keep_old(i); failure.failed()) {
      undo();
      return failure;
    }
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (!outputs_[i].file) continue;
    if (Failure failure = put(i); failure.failed()) {
      undo();
      return failure;
    }
    placing[i].placed = true;
    if (!outputs_[i].temporary.empty()) {
      Forget(outputs_[i].temporary);
      outputs_[i].temporary.clear();
    }
  }
  for (const Placing& step : placing) {
    if (!step.backup.empty()) ::unlink(step.backup.c_str());
  }
  return {};
}

void OutputSet::Discard() {
  for (Output& output : outputs_) {
    if (output.fd >= 0 && !output.stream_out) ::close(output.fd);
    output.fd = -1;
    if (!output.temporary.empty()) {
      ::unlink(output.temporary.c_str());
      Forget(output.temporary);
    }
  }
  outputs_.clear();
}

// --- The process -------------------------------------------------------------------------------

void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, since the ones below it are open by now.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

void RemoveTemporaryOutputs() {
  const int self = ThisThread();
  outputs_removed_for_ending = true;
  if (const int who = committing_thread.load(); who != 0 && who != self) {
    ending_after_commit = true;
    while (committing_thread.load() != 0) {
      const timespec step{0, 1'000'000};
      ::nanosleep(&step, nullptr);
    }
  }
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (temporary_used[i] != 0) ::unlink(temporary_names[i]);
  }
  if (ending_hook != nullptr) ending_hook();
}

void RemoveOutputsOnSignals() {
  TakeEndingSignals(EndAfterCommit);
}

std::string FreeStampedName(const std::string& prefix, const std::vector<std::string>& suffixes,
                            const std::vector<std::string>& taken) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string first = prefix + "-" + stamp;
  const auto in_use = [&](const std::string& base) {
    for (const std::string& suffix : suffixes) {
      std::error_code error;
      const std::string name = base + suffix;
      if (std::filesystem::exists(name, error)) return true;
      for (const std::string& held : taken) {
        if (held == name) return true;
      }
    }
    return false;
  };
  std::string base = first;
  for (int number = 2; in_use(base); ++number) base = first + "-" + std::to_string(number);
  return base;
}
