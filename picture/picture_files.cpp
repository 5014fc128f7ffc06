/*
 * Reads the picture tool's inputs through POSIX descriptors and turns each error into a status
 * with a one-line message. Files of a known size go through ReadExactly, which checks the size of
 * a regular file before reading it and measures anything else by reading it. ImageInput instead
 * hands out bytes as the decoder asks and keeps its failure for later, because Read can only
 * return a count. PictureBytes and PaletteBytes give back the layout that ReadPicture takes in.
 */
#include "picture/picture_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "toolbox/errors.h"

namespace {

// The caller passes errno as an argument, so it is saved before the strings built here can change
// it.
Failure SystemFailure(int status, const char* doing, const std::string& path, int error) {
  return {status, std::string(doing) + " " + Quoted(path) + ": " + std::strerror(error)};
}

// Owns one descriptor, with -1 for none. It cannot be copied, as two owners would close the same
// number twice.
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

 private:
  int fd_;
};

// Opens a file for reading and gives its size; a folder is no input file either.
Failure OpenInput(const std::string& path, FileDescriptor* file, std::size_t* size) {
  // The descriptor is handed over before any check, so each return below leaves it to be closed by
  // its owner.
  file->Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file->get() < 0) return SystemFailure(EX_NOINPUT, "cannot open", path, errno);
  struct stat status {};
  if (::fstat(file->get(), &status) != 0)
    return SystemFailure(EX_IOERR, "cannot read", path, errno);
  // Opening a folder read-only succeeds, so it has to be refused here; EISDIR supplies the
  // message's wording.
  if (S_ISDIR(status.st_mode)) return SystemFailure(EX_NOINPUT, "cannot read", path, EISDIR);
  *size = static_cast<std::size_t>(status.st_size);
  return {};
}

// Reads exactly `size` bytes, going on after short reads and signals. An end before that is an
// error; bytes added to the file after its size was taken are not read.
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

// All of a pipe or a device, up to `most` bytes (one more than a right-sized file holds).
Failure ReadStream(const std::string& path, const FileDescriptor& file, std::size_t most,
                   std::vector<uint8_t>* bytes) {
  bytes->resize(most);
  std::size_t done = 0;
  while (done < most) {
    const ssize_t got = ::read(file.get(), bytes->data() + done, most - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemFailure(EX_IOERR, "cannot read", path, errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  // Drops the unused tail, so the vector's size tells the caller how much came.
  bytes->resize(done);
  return {};
}

Failure ReadExactly(const std::string& path, std::size_t expected, const char* what,
                    std::vector<uint8_t>* bytes) {
  FileDescriptor file(-1);
  std::size_t size = 0;
  if (Failure failure = OpenInput(path, &file, &size); failure.failed()) return failure;
  struct stat status {};
  // Should fstat fail, the input is treated as a stream and measured by reading.
  const bool regular = ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode);
  if (!regular) {
    // A named pipe has no size to tell: it holds what comes through it.
    if (Failure failure = ReadStream(path, file, expected + 1, bytes); failure.failed())
      return failure;
    size = bytes->size();
  }
  // A stream is read to at most one byte past the right size. For a palette that is 769, enough to
  // see that 768 is exceeded without reading an endless device; the true length stays unknown,
  // hence "or more".
  if (size != expected) {
    return {EX_DATAERR, Quoted(path) + " holds " + std::to_string(size) +
                            (regular ? "" : " or more") + " bytes; " + what + " holds " +
                            std::to_string(expected)};
  }
  return regular ? ReadInput(path, file, size, bytes) : Failure{};
}

}  // namespace

ImageInput::~ImageInput() {
  if (own_) ::close(fd_);
}

Failure ImageInput::Open(const std::string& path, std::size_t max_bytes) {
  max_bytes_ = max_bytes;
  if (path == "-") {
    name_ = "standard input";
    fd_ = STDIN_FILENO;
    // Reading a terminal would wait for the user to type an image.
    if (::isatty(fd_) != 0) return {EX_NOINPUT, "standard input is a terminal, not an image"};
    return {};
  }
  name_ = Quoted(path);
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return SystemFailure(EX_NOINPUT, "cannot open", path, errno);
  // Set as soon as the open succeeds, so the destructor also closes the descriptor after the error
  // returns below.
  own_ = true;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return SystemFailure(EX_IOERR, "cannot read", path, errno);
  if (S_ISDIR(status.st_mode)) return SystemFailure(EX_NOINPUT, "cannot read", path, EISDIR);
  // Only a regular file has a size to judge beforehand; for other inputs Read enforces the limit
  // as it counts.
  if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > max_bytes) {
    return {EX_DATAERR, name_ + " is too large to hold (" + std::to_string(status.st_size) +
                            " bytes; at most " + std::to_string(max_bytes) + ")"};
  }
  return {};
}

// Returns fewer than `count` bytes only at the end of the input, at the limit or on an error, and
// failure() tells which. Bytes read before an error are still returned; later calls then give 0.
std::size_t ImageInput::Read(uint8_t* out, std::size_t count) noexcept {
  std::size_t got = 0;
  while (got < count && !failure_.failed()) {
    // With a limit of 10 and a request for 16, a 10-byte input returns 10 without failure, as the
    // probe finds the end. An 11-byte input also returns 10, but sets the failure.
    if (done_ == max_bytes_) {
      // At the limit: only an input that goes on is too large.
      uint8_t probe = 0;
      const ssize_t more = ::read(fd_, &probe, 1);
      if (more < 0 && errno == EINTR) continue;
      if (more < 0) {
        failure_ = {EX_IOERR, "cannot read " + name_ + ": " + std::strerror(errno)};
      } else if (more > 0) {
        failure_ = {EX_DATAERR, name_ + " is too large to hold (more than " +
                                    std::to_string(max_bytes_) + " bytes)"};
      }
      break;
    }
    // The smaller of the two keeps done_ from passing max_bytes_, which the equality test above
    // relies on. Both are above zero here, so a result of 0 can only mean the end.
    const ssize_t put = ::read(fd_, out + got, std::min(count - got, max_bytes_ - done_));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      failure_ = {EX_IOERR, "cannot read " + name_ + ": " + std::strerror(errno)};
      break;
    }
    if (put == 0) break;
    got += static_cast<std::size_t>(put);
    done_ += static_cast<std::size_t>(put);
  }
  return got;
}

// The pixels are replaced before the palette is read, so after a failure `picture` may be half new
// and is not to be used.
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
    // Entry i takes three bytes from 3 * i: entry 255 has bytes 765 to 767, the last of the file.
    for (std::size_t c = 0; c < 3; ++c) picture->palette[i][c] = bytes[3 * i + c];
  }
  return {};
}

// Only an empty path or one that does not exist counts as a missing page. Other stat errors, such
// as a denied folder, are left for OpenInput to meet and report.
Failure ReadPageTemplate(const std::string& path, std::string* text) {
  struct stat status {};
  if (path.empty() ||
      (::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))) {
    return {EX_UNAVAILABLE,
            "this installation has no web page to make one from (" +
                Quoted(path.empty() ? "share/ziduriz/web/page-template.html" : path) +
                " is missing): install the page's files (the web build, " +
                "cmake --preset web, then cmake --install)"};
  }
  FileDescriptor file(-1);
  std::size_t size = 0;
  if (Failure failure = OpenInput(path, &file, &size); failure.failed()) return failure;
  std::vector<uint8_t> bytes;
  if (Failure failure = ReadInput(path, file, size, &bytes); failure.failed()) return failure;
  text->assign(bytes.begin(), bytes.end());
  return {};
}

std::vector<uint8_t> PictureBytes(const Picture& picture) {
  return picture.pixels;
}

// The reverse of ReadPicture's loop: red, green and blue of entry 0 first, 768 bytes in all.
std::vector<uint8_t> PaletteBytes(const Picture& picture) {
  std::vector<uint8_t> bytes;
  for (const Levels& levels : picture.palette)
    bytes.insert(bytes.end(), levels.begin(), levels.end());
  return bytes;
}
