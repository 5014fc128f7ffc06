// Files that appear under their name only when complete: a temporary file beside the
// final name, renamed into place by the caller once everything is written.
//
// CreateTempBeside makes `path`.XXXXXX with the permissions a new file would get (the
// umask applied to 0666, where mkstemp alone would give 0600) and returns its descriptor,
// or -1 with errno set. `temp_path` receives its name.
#ifndef ZIDURIZ_HOST_TEMP_FILE_H
#define ZIDURIZ_HOST_TEMP_FILE_H

#include <sys/types.h>

#include <string>

int CreateTempBeside(const std::string& path, std::string& temp_path);

// The permissions a file made now gets: 0666 less the umask.
mode_t NewFileMode();

#endif  // ZIDURIZ_HOST_TEMP_FILE_H
