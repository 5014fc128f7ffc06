#include "toolbox/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "toolbox/errors.h"
#include "toolbox/exit_status.h"
#include "toolbox/signal_hook.h"
#include "toolbox/testing.h"

namespace {

// --- Temporary names a signal handler may remove -------------------------------------------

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

int (*rename_for_tests)(const char*, const char*) = nullptr;
bool link_in_place_for_tests = false;

// Puts a finished temporary file at its name; `replace`: over whatever is there, otherwise
// only where nothing is yet, checked at the moment of the rename itself.
int PutInPlace(const char* from, const char* to, bool replace) {
  if (rename_for_tests != nullptr) return rename_for_tests(from, to);
  if (replace) return std::rename(from, to);
#if defined(RENAME_NOREPLACE)  // not in every C library (the web build's has none)
  if (!link_in_place_for_tests) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
  }
#endif
  // File systems without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

// --- Names -----------------------------------------------------------------------------------

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file `path` comes to be: symbolic links followed, also one that names nothing yet.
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

// A new file with a short hidden name in `folder`, made with the permissions a new file gets.
// Returns its descriptor, or -1 with errno set. A name that is `remembered` is removed by
// RemoveTemporaryOutputs as long as it is.
int MakeTemporary(const std::string& folder, std::string& name, bool remembered = true) {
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

Failure SystemFailure(int status, const std::string& doing, const std::string& path, int error) {
  return {status, doing + " " + Quoted(path) + ": " + std::strerror(error)};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Signals that end a program are held off while a set of outputs is put in place.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
      sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

void OnEndingSignal(int signal_number) {
  RemoveTemporaryOutputs();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void SetOutputRenameForTests(int (*rename)(const char* from, const char* to)) {
  rename_for_tests = rename;
}

void SetOutputLinkInPlaceForTests(bool on) {
  link_in_place_for_tests = on;
}

// --- OutputSet -------------------------------------------------------------------------------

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
    outputs_.push_back({path, path, "", STDOUT_FILENO, false});
    return {};
  }
  Output output{path, FollowLinks(path), "", -1, false};
  for (const Output& other : outputs_) {
    if (other.target == output.target)
      return {kExitUsage, Quoted(path) + " and " + Quoted(other.path) + " are the same file"};
  }
  struct stat status {};
  if (::stat(output.target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return {kExitCantCreate, Quoted(path) + " is a folder"};
    for (const std::string& input : inputs_) {
      struct stat input_status {};
      if (::stat(input.c_str(), &input_status) == 0 && SameFile(status, input_status)) {
        return {kExitCantCreate, Quoted(path) + " is one of the files read: it is never replaced"};
      }
    }
    if (!S_ISREG(status.st_mode)) {
      // A device or a pipe takes the bytes as they come; nothing is renamed over it.
      int fd = -1;
      do {
        fd = ::open(output.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR && !SignalPending());
      if (fd < 0) return SystemFailure(kExitCantCreate, "cannot write to", path, errno);
      output.fd = fd;
      outputs_.push_back(output);
      return {};
    }
    if (!replace_) return {kExitCantCreate, Quoted(path) + " already exists (--force replaces it)"};
    output.replaces = true;
  } else if (errno != ENOENT) {
    return SystemFailure(kExitCantCreate, "cannot create", path, errno);
  }
  output.fd = MakeTemporary(FolderOf(output.target), output.temporary);
  if (output.fd < 0) return SystemFailure(kExitCantCreate, "cannot create", path, errno);
  if (output.replaces) {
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

Failure OutputSet::Write(const std::string& path, const void* bytes, std::size_t size) {
  const int fd = Descriptor(path);
  if (fd < 0) return {kExitSoftware, Quoted(path) + " was not claimed as an output"};
  const auto* data = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return SystemFailure(kExitIoError, "cannot write", path, errno);
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

Failure OutputSet::Commit() {
  // Everything written reaches the disk before any name changes.
  for (Output& output : outputs_) {
    if (output.fd < 0) continue;
    const bool regular = !output.temporary.empty();
    if (regular && ::fsync(output.fd) != 0) {
      const Failure failure = SystemFailure(kExitIoError, "cannot write", output.path, errno);
      Discard();
      return failure;
    }
    const int fd = output.fd;
    output.fd = -1;
    if (fd != STDOUT_FILENO && ::close(fd) != 0 && errno != EINTR) {
      const Failure failure = SystemFailure(kExitIoError, "cannot write", output.path, errno);
      Discard();
      return failure;
    }
  }

  const SignalsHeld held;
  // The files that are replaced keep a second name until the last rename is through, so
  // that any failure on the way can put every one of them back.
  struct Backup {
    std::string name;
    bool moved = false;  // the old file was renamed away rather than linked
  };
  std::vector<Backup> backups(outputs_.size());
  // Puts every old file back after a failure, when the first `renamed` outputs are in place
  // already. The old files' second names are never among the remembered temporaries: a
  // crash must not remove the only name an old file has.
  const auto put_back = [&](std::size_t renamed) {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      Output& output = outputs_[i];
      if (output.temporary.empty()) continue;
      const Backup& backup = backups[i];
      if (i < renamed) {
        if (output.replaces) {
          std::rename(backup.name.c_str(), output.target.c_str());
        } else {
          ::unlink(output.target.c_str());
        }
      } else {
        if (backup.moved) {
          std::rename(backup.name.c_str(), output.target.c_str());
        } else if (!backup.name.empty()) {
          ::unlink(backup.name.c_str());
        }
        ::unlink(output.temporary.c_str());
      }
      Forget(output.temporary);
    }
    outputs_.clear();
  };

  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const Output& output = outputs_[i];
    if (output.temporary.empty() || !output.replaces) continue;
    // A free name, found as the temporary files' are; the file that reserved it goes again.
    std::string name;
    const int fd = MakeTemporary(FolderOf(output.target), name, false);
    bool kept = fd >= 0 && ::close(fd) == 0 && ::unlink(name.c_str()) == 0;
    if (kept && ::link(output.target.c_str(), name.c_str()) != 0) {
      if (errno == ENOENT) {
        outputs_[i].replaces = false;  // gone since it was claimed: nothing to keep
        continue;
      }
      // No second link where the file system or the file's owner refuses one: the old file
      // moves to the free name instead, for the moment between the two renames.
      kept = std::rename(output.target.c_str(), name.c_str()) == 0;
      backups[i].moved = kept;
    }
    if (!kept) {
      const Failure failure = SystemFailure(kExitIoError, "cannot replace", output.path, errno);
      put_back(0);
      return failure;
    }
    backups[i].name = name;
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const Output& output = outputs_[i];
    if (output.temporary.empty()) continue;
    if (PutInPlace(output.temporary.c_str(), output.target.c_str(), output.replaces || replace_) !=
        0) {
      const Failure failure =
          errno == EEXIST ? Failure{kExitCantCreate,
                                    Quoted(output.path) + " already exists (--force replaces it)"}
                          : SystemFailure(kExitIoError, "cannot put in place", output.path, errno);
      put_back(i);
      return failure;
    }
  }
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].temporary.empty()) continue;
    if (!backups[i].name.empty()) ::unlink(backups[i].name.c_str());
    Forget(outputs_[i].temporary);
    folders.push_back(FolderOf(outputs_[i].target));
  }
  // The new names themselves reach the disk too.
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  outputs_.clear();
  return {};
}

void OutputSet::Discard() {
  for (Output& output : outputs_) {
    if (output.fd >= 0 && output.fd != STDOUT_FILENO) ::close(output.fd);
    output.fd = -1;
    if (!output.temporary.empty()) {
      ::unlink(output.temporary.c_str());
      Forget(output.temporary);
    }
  }
  outputs_.clear();
}

// --- The process ------------------------------------------------------------------------------

void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, since the ones below it are open by now.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

void RemoveTemporaryOutputs() {
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (temporary_used[i] != 0) ::unlink(temporary_names[i]);
  }
}

void RemoveOutputsOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    sigaction(signal_number, nullptr, &before);
    if (before.sa_handler != SIG_IGN) sigaction(signal_number, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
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
