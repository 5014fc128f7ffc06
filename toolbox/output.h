// Every file either program writes goes through here, so that no file of the user's is ever
// lost, half-written or replaced unasked.
//
// An OutputSet is one or more outputs that appear together or not at all (a picture and its
// palette with a preview; one recording; two screenshots). Use:
//   OutputSet outputs(replace, inputs);
//   outputs.Claim(path) for each, before any long work: the place is checked at once;
//   outputs.Write(path, ...) or outputs.Descriptor(path) for the bytes;
//   outputs.Commit() when every output is complete.
// A set that is destroyed (or Discarded) before its Commit removes what it made, and no
// signal can end the program between the renames of a Commit.
//
// What a path names decides how it is written:
// - a regular file, or a name not there yet: a temporary file with a short hidden name in
//   the same folder (made with the permissions a new file gets; a file it replaces keeps its
//   mode and, where the process may set it, its owner), synced and renamed into place by the
//   Commit. An existing file is replaced only when the set was made with `replace`, and never
//   one of `inputs`. A symbolic link is followed: the file it names is the one replaced.
//   Its descriptor may also be read and moved about in (a video's muxer goes back to fill in
//   sizes, and reads what it wrote to move its index to the front).
// - a device or a named pipe: written straight through (/dev/null takes everything,
//   /dev/full fails at the first write).
// - "-": standard output.
// Failures, each with one line: Claim gives kExitCantCreate (73) when the output exists, is
// a folder or one of the inputs, or its folder is missing or cannot take a new file, and
// kExitUsage when the same output is claimed twice. Write gives kExitIoError (74) when the
// bytes cannot be written (kExitSoftware for a path that was never claimed, a fault of the
// caller's). Commit gives kExitIoError, or kExitCantCreate when another program made a file
// of the output's name during the run. After a failed Commit every old file is back as it
// was and no temporary file is left.
#ifndef ZIDURIZ_TOOLBOX_OUTPUT_H
#define ZIDURIZ_TOOLBOX_OUTPUT_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "toolbox/exit_status.h"
#include "toolbox/failure.h"

class OutputSet {
 public:
  explicit OutputSet(bool replace, std::vector<std::string> inputs = {});
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  ~OutputSet();

  Failure Claim(const std::string& path);
  // Where a claimed output's bytes go; -1 for a path not claimed (or after Commit/Discard).
  int Descriptor(const std::string& path) const;
  // All of `bytes` to a claimed output.
  Failure Write(const std::string& path, const void* bytes, std::size_t size);
  Failure Commit();
  // Removes the temporary files and closes everything; a written device keeps what it got.
  void Discard();

 private:
  struct Output {
    std::string path;       // as the user named it, for messages
    std::string target;     // the file it comes to be, symbolic links followed
    std::string temporary;  // empty for a device, a pipe or standard output
    int fd = -1;
    bool replaces = false;  // a regular file is there already
  };
  const Output* Find(const std::string& path) const;

  bool replace_;
  std::vector<std::string> inputs_;
  std::vector<Output> outputs_;
};

// A name for an output the user did not name (a screenshot, a recording started by a key):
// "PREFIX-YYYYMMDD-HHMMSS" in local time, with "-2", "-3", ... after it while the name with
// any of `suffixes` exists or is one of `taken` (outputs claimed but not yet in place).
std::string FreeStampedName(const std::string& prefix, const std::vector<std::string>& suffixes,
                            const std::vector<std::string>& taken = {});

// At the start of each program: a standard descriptor (0, 1 or 2) that is closed is held by
// /dev/null, opened for reading only, so that no output file takes its number and writing
// to it still fails as it would have.
void HoldStandardDescriptors();

// Async-signal-safe: removes every temporary file an OutputSet holds at this moment. For
// signal handlers that end the program.
void RemoveTemporaryOutputs();

// For a program whose signals simply end it (ziduriz-picture): SIGINT, SIGTERM and SIGHUP
// remove the temporary outputs, then end the program as the signal would have. A signal that
// was ignored when the program started stays ignored; SIGXFSZ and SIGPIPE are ignored, so
// that too large or closed an output shows up as a failed write.
void RemoveOutputsOnSignals();

#endif  // ZIDURIZ_TOOLBOX_OUTPUT_H
