// Every file either program writes goes through here, so that no file of the user's is ever
// lost, half-written or replaced unasked.
//
// An OutputSet is one or more outputs that appear together or not at all (a picture and its
// palette with a preview; one recording; two screenshots). Use:
//   OutputSet outputs(replace, inputs);
//   outputs.Claim(path) for each, before any long work: the place is checked at once;
//   outputs.Write(path, ...) or outputs.Descriptor(path) for the bytes;
//   outputs.Commit() when every output is complete.
// A set that is destroyed (or Discarded) before its Commit removes what it made.
//
// What a path names decides how it is written:
// - a regular file, or a name not there yet: a file of its own in the same folder, made with
//   the permissions a new file gets (a file it replaces keeps its mode and, where the process
//   may set it, its owner), synced and put in place by the Commit. Where the file system
//   can, that file has no name at all until the Commit links it in (O_TMPFILE), so that
//   nothing is left of it if the program is killed (SIGKILL) or crashes; elsewhere it has a
//   short hidden name (.ziduriz-XXXXXX) that a crash or a signal removes, and only SIGKILL
//   can leave behind. An existing file is replaced only when the set was made with
//   `replace`, and never one of `inputs`; a symbolic link is followed: the file it names is
//   the one replaced. The descriptor may also be read and moved about in (a video's muxer
//   goes back to fill in sizes, and reads what it wrote to move its index to the front).
// - a device or a pipe, also one named through /dev/stdout, /dev/fd/N or /proc/self/fd/N:
//   written straight through (/dev/null takes everything, /dev/full fails at the first
//   write).
// - "-": standard output.
//
// The Commit: no output is in place before every one of them is, and a signal that comes
// meanwhile is acted on only once the set is all in place or all undone (the program's
// signal handling waits for it: RemoveTemporaryOutputs). While it replaces files, for the
// moment between its first and its last rename, each old file has a second hidden name,
// and a new file that had no name gets one; only SIGKILL in that moment can leave them.
//
// Failures, each with one line: Claim gives kExitCantCreate (73) when the output exists, is
// a folder or one of the inputs, is another user's file in a folder that only lets each
// user replace their own (a sticky folder such as /tmp), or its folder is missing or cannot
// take a new file; kExitUsage when the same output is claimed twice. Write gives kExitIoError
// (74) when the bytes cannot be written (kExitSoftware for a path that was never claimed, a
// fault of the caller's), and kInterruptedBySignal when a signal that the program is about
// to act on cut the write short (toolbox/signals.h), or the set was abandoned. Commit gives
// kExitIoError, or kExitCantCreate when another program made a file of an output's name
// during the run and the set may not replace it; with `replace`, such a file is replaced as
// one that was there at the start. After a failed Commit every old file is back as it was,
// also one made during the run, and nothing of the set is left.
#ifndef ZIDURIZ_TOOLBOX_OUTPUT_H
#define ZIDURIZ_TOOLBOX_OUTPUT_H

#include <sys/types.h>

#include <atomic>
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
  // Whether a claimed output is a regular file (not a device, a pipe or standard output).
  bool IsFile(const std::string& path) const;
  // All of `bytes` to a claimed output. May be called from a thread of its own (a video's
  // encoder), one at a time.
  Failure Write(const std::string& path, const void* bytes, std::size_t size);
  Failure Commit();
  // Removes the files not yet in place and closes everything; a written device keeps what
  // it got.
  void Discard();
  // From any thread: a Write that is blocked now or comes later gives up at once
  // (kInterruptedBySignal). Returns once no Write of this set is under way, so that the
  // thread that writes can be waited for (a pipe whose reader reads nothing).
  void Abandon();

 private:
  struct Output {
    std::string path;       // as the user named it, for messages
    std::string target;     // the file it comes to be, symbolic links followed
    std::string temporary;  // the hidden name of a file not in place yet; empty if it has none
    int fd = -1;
    bool file = false;        // a regular file, put in place by the Commit
    bool stream_out = false;  // standard output, which is never closed
  };
  const Output* Find(const std::string& path) const;
  Failure PutEveryFileInPlace();

  bool replace_;
  std::vector<std::string> inputs_;
  std::vector<Output> outputs_;
  std::atomic<bool> abandoned_{false};
  std::atomic<int> writing_{0};  // the kernel thread id of a Write under way; 0: none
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

// Async-signal-safe: removes every hidden file of the OutputSets of this moment. A Commit
// under way in another thread is waited for first, so that every set is all in place or all
// undone, and a Commit that another thread begins afterwards waits for the end without
// touching a file. For the ways out that end the program: nothing commits after it.
void RemoveTemporaryOutputs();

// For a program whose signals simply end it (ziduriz-picture): SIGINT, SIGTERM and SIGHUP
// are taken by a thread of their own (TakeEndingSignals, toolbox/signals.h: call this first
// thing in main); each removes the outputs not yet in place, once a Commit under way is
// through, and then ends the program as the signal would have.
void RemoveOutputsOnSignals();

#endif  // ZIDURIZ_TOOLBOX_OUTPUT_H
