#include "host/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

int CreateTempBeside(const std::string& path, std::string& temp_path) {
  temp_path = path + ".XXXXXX";
  const int fd = ::mkstemp(temp_path.data());
  if (fd < 0) return -1;
  ::fchmod(fd, NewFileMode());
  return fd;
}

mode_t NewFileMode() {
  // The umask can only be read by setting it; it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}
