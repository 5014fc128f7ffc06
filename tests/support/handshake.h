// Waiting for what a program does rather than for a time, so that a test acts on a running
// program (signals it, types at it, looks at it) only once it is where the test needs it,
// however loaded the machine: a state polled until it holds, and what the kernel shows of a
// running process in /proc (the system call its main thread is blocked in, and on what).
//
// Use: ASSERT_TRUE(WaitUntil([&] { return BlockedOpening(pid, fifo); })) << "what did not come";
// WaitUntil gives up after `timeout_ms` (kHandshakeMs unless told: far longer than any of
// these states takes on an idle machine) and returns false; the caller's assertion says what
// did not come. The readers of /proc need the right to trace the process (its owner or root)
// and say false for a process that has gone or may not be looked at; nothing here throws.
#ifndef ZIDURIZ_TESTS_SUPPORT_HANDSHAKE_H
#define ZIDURIZ_TESTS_SUPPORT_HANDSHAKE_H

#include <sys/types.h>

#include <functional>
#include <string>

inline constexpr int kHandshakeMs = 30'000;

// Looks at `ready` every few milliseconds until it holds; whether it did within `timeout_ms`.
bool WaitUntil(const std::function<bool()>& ready, int timeout_ms = kHandshakeMs);

// The main thread of `pid` is asleep opening the file `path` (where a named pipe's open
// waits for its other end).
bool BlockedOpening(pid_t pid, const std::string& path);
// The main thread of `pid` is asleep in read() of a descriptor open on the file `path`.
bool BlockedReading(pid_t pid, const std::string& path);
// Some thread of `pid` is asleep in a write to a descriptor open on the file `path` (a pipe
// whose reader does not read).
bool BlockedWriting(pid_t pid, const std::string& path);
// `pid` holds a file open in the folder `folder` that is not in place yet (a file with no
// name, or a hidden .ziduriz- one), with at least `bytes` written to it: an output under way.
bool WritingAnOutputIn(pid_t pid, const std::string& folder, long bytes = 1);
// What /proc/PID/syscall says, for failure messages: the call's number and arguments, or
// "running".
std::string BlockedCall(pid_t pid);

#endif  // ZIDURIZ_TESTS_SUPPORT_HANDSHAKE_H
