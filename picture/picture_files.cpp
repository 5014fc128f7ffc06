#include "picture/picture_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/errors.h"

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
