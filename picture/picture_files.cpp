#include "picture/picture_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/errors.h"
#include "host/temp_file.h"

namespace {

Failure SystemFailure(int status, const char* doing, const std::string& path, int error) {
  return {status, std::string(doing) + " " + Quoted(path) + ": " + std::strerror(error)};
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, so that a failure to close (a full disk on some file systems) is seen.
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Opens a file for reading and gives its size; a folder is no input file either.
Failure OpenInput(const std::string& path, FileDescriptor* file, std::size_t* size) {
  file->Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file->get() < 0) return SystemFailure(EX_NOINPUT, "cannot open", path, errno);
  struct stat status {};
  if (::fstat(file->get(), &status) != 0)
    return SystemFailure(EX_IOERR, "cannot read", path, errno);
  if (S_ISDIR(status.st_mode)) return SystemFailure(EX_NOINPUT, "cannot read", path, EISDIR);
  *size = static_cast<std::size_t>(status.st_size);
  return {};
}

Failure ReadInput(const std::string& path, const FileDescriptor& file, std::size_t size,
                  std::vector<uint8_t>* bytes) {
  bytes->resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(file.get(), bytes->data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemFailure(EX_IOERR, "cannot read", path, errno);
    if (got == 0)
      return {EX_IOERR, "cannot read " + Quoted(path) + ": it became shorter while read"};
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Failure ReadExactly(const std::string& path, std::size_t expected, const char* what,
                    std::vector<uint8_t>* bytes) {
  FileDescriptor file(-1);
  std::size_t size = 0;
  if (Failure failure = OpenInput(path, &file, &size); failure.failed()) return failure;
  if (size != expected) {
    return {EX_DATAERR, Quoted(path) + " holds " + std::to_string(size) + " bytes; " + what +
                            " holds " + std::to_string(expected)};
  }
  return ReadInput(path, file, size, bytes);
}

bool Exists(const std::string& path, bool* folder) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  *folder = S_ISDIR(status.st_mode);
  return true;
}

Failure AlreadyExists(const std::string& path) {
  return {EX_CANTCREAT, Quoted(path) + " already exists (--force replaces it)"};
}

// Puts `from` at `to`; without `replace`, only where nothing is yet, checked at the
// moment of the rename itself.
int PlaceFile(const std::string& from, const std::string& to, bool replace) {
  if (replace) return std::rename(from.c_str(), to.c_str());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

Failure ReadWholeFile(const std::string& path, std::size_t max_bytes, std::vector<uint8_t>* bytes) {
  FileDescriptor file(-1);
  std::size_t size = 0;
  if (Failure failure = OpenInput(path, &file, &size); failure.failed()) return failure;
  if (size > max_bytes) {
    return {EX_DATAERR, Quoted(path) + " is too large to hold (" + std::to_string(size) +
                            " bytes; at most " + std::to_string(max_bytes) + ")"};
  }
  return ReadInput(path, file, size, bytes);
}

Failure ReadPicture(const std::string& basename, Picture* picture) {
  std::vector<uint8_t> bytes;
  if (Failure failure = ReadExactly(basename + ".dat", kScreenPixels, "a picture file", &bytes);
      failure.failed()) {
    return failure;
  }
  picture->pixels = bytes;
  if (Failure failure = ReadExactly(basename + ".pal", kPaletteBytes, "a palette file", &bytes);
      failure.failed()) {
    return failure;
  }
  for (std::size_t i = 0; i < picture->palette.size(); ++i) {
    for (std::size_t c = 0; c < 3; ++c) picture->palette[i][c] = bytes[3 * i + c];
  }
  return {};
}

std::vector<uint8_t> PictureBytes(const Picture& picture) {
  return picture.pixels;
}

std::vector<uint8_t> PaletteBytes(const Picture& picture) {
  std::vector<uint8_t> bytes;
  for (const Levels& levels : picture.palette)
    bytes.insert(bytes.end(), levels.begin(), levels.end());
  return bytes;
}

namespace {

// Temporary outputs that Ctrl+C or a termination signal must not leave behind. Their names
// are copied where a signal handler may read them, since all it may do is unlink them.
constexpr int kMaxPending = 16;
constexpr std::size_t kMaxPendingName = 4096;
char pending_names[kMaxPending][kMaxPendingName];
volatile std::sig_atomic_t pending_used[kMaxPending];

void OnStopSignal(int signal_number) {
  for (int i = 0; i < kMaxPending; ++i) {
    if (pending_used[i] != 0) ::unlink(pending_names[i]);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void RememberTemporary(const std::string& name) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
      sigaction(signal_number, &action, nullptr);
    return true;
  }();
  (void)installed;
  if (name.size() >= kMaxPendingName) return;
  for (int i = 0; i < kMaxPending; ++i) {
    if (pending_used[i] != 0) continue;
    std::memcpy(pending_names[i], name.c_str(), name.size() + 1);
    pending_used[i] = 1;
    return;
  }
}

void ForgetTemporary(const std::string& name) {
  for (int i = 0; i < kMaxPending; ++i) {
    if (pending_used[i] != 0 && name == pending_names[i]) pending_used[i] = 0;
  }
}

}  // namespace

OutputSet::~OutputSet() {
  for (const Output& output : outputs_) {
    ::unlink(output.temporary.c_str());
    ForgetTemporary(output.temporary);
  }
}

const OutputSet::Output* OutputSet::Find(const std::string& path) const {
  for (const Output& output : outputs_) {
    if (output.path == path) return &output;
  }
  return nullptr;
}

Failure OutputSet::Claim(const std::string& path) {
  if (Find(path) != nullptr) return {EX_USAGE, Quoted(path) + " is named for two outputs"};
  bool folder = false;
  if (Exists(path, &folder)) {
    if (folder) return {EX_CANTCREAT, Quoted(path) + " is a folder"};
    if (!replace_) return AlreadyExists(path);
  }
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return SystemFailure(EX_CANTCREAT, "cannot create", path, errno);
  ::close(fd);
  RememberTemporary(temporary);
  outputs_.push_back({path, temporary});
  return {};
}

Failure OutputSet::Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  const Output* output = Find(path);
  FileDescriptor file(::open(output->temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (file.get() < 0) return SystemFailure(EX_IOERR, "cannot write", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return SystemFailure(EX_IOERR, "cannot write", path, errno);
    done += static_cast<std::size_t>(put);
  }
  if (::fsync(file.get()) != 0 || file.Close() != 0)
    return SystemFailure(EX_IOERR, "cannot write", path, errno);
  return {};
}

Failure OutputSet::WriteWith(const std::string& path,
                             const std::function<std::string(const std::string&)>& write) {
  const Output* output = Find(path);
  std::string line = write(output->temporary);
  if (line.empty()) return {};
  // The writer names the file it was given; the user knows only the final name.
  for (std::size_t at = line.find(output->temporary); at != std::string::npos;
       at = line.find(output->temporary)) {
    line.replace(at, output->temporary.size(), path);
  }
  return {EX_IOERR, line};
}

Failure OutputSet::Commit() {
  // Temporary files are made private; the outputs get the permissions of a new file.
  const mode_t mode = NewFileMode();
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (::chmod(outputs_[i].temporary.c_str(), mode) == 0 &&
        PlaceFile(outputs_[i].temporary, outputs_[i].path, replace_) == 0) {
      ForgetTemporary(outputs_[i].temporary);
      continue;
    }
    const int error = errno;
    // Take back what this set placed; without `replace` each was a new file.
    if (!replace_) {
      for (std::size_t j = 0; j < i; ++j) ::unlink(outputs_[j].path.c_str());
    }
    outputs_.erase(outputs_.begin(), outputs_.begin() + static_cast<std::ptrdiff_t>(i));
    return error == EEXIST ? AlreadyExists(outputs_[0].path)
                           : SystemFailure(EX_CANTCREAT, "cannot write", outputs_[0].path, error);
  }
  outputs_.clear();
  return {};
}
