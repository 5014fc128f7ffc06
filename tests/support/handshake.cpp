/*
 * Tells a test when another process has reached a certain point, by looking at it through Linux's
 * /proc instead of sleeping for a guessed time. WaitUntil polls a condition, and the other public
 * functions are mostly snapshots fit to be that condition. They take the blocked system call from
 * BlockedIn, turn its path or descriptor argument into a file name, and let SameFile compare that
 * with the expected file. Nothing is kept between calls, and a process that has gone simply counts
 * as not blocked.
 */
#include "tests/support/handshake.h"

#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, which the callers take as no answer.
std::string ProcFile(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The system call `pid`'s main thread (or its thread `task`) is blocked in: its number and
// arguments; false while it runs (or cannot be looked at).
bool BlockedIn(pid_t pid, long& number, std::vector<unsigned long>& arguments,
               const std::string& task = "") {
  std::istringstream call(ProcFile(pid, task.empty() ? "syscall" : "task/" + task + "/syscall"));
  // A running thread's file says "running", which does not parse as a number; one blocked outside
  // a system call shows -1.
  if (!(call >> number) || number < 0) return false;
  arguments.clear();
  // The values are hexadecimal. The stack pointer and program counter at the end of the line are
  // collected too, so the size is not the call's own argument count.
  for (std::string argument; call >> argument;)
    arguments.push_back(std::stoul(argument, nullptr, 16));
  return true;
}

// The NUL-ended text at `address` in the memory of `pid`.
std::string TextAt(pid_t pid, unsigned long address) {
  // In this file the offset is the address in the process, so seeking there reads its memory.
  std::ifstream memory("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  memory.seekg(static_cast<std::streamoff>(address));
  std::string text;
  std::getline(memory, text, '\0');
  return memory ? text : "";
}

// `a` and `b` name the same file (std::filesystem::equivalent refuses to compare two pipes).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat status_a {
  }, status_b{};
  // An inode number is unique only within its device, so both must match. stat follows links,
  // which lets a /proc descriptor link stand for the open file.
  return ::stat(a.c_str(), &status_a) == 0 && ::stat(b.c_str(), &status_b) == 0 &&
         status_a.st_dev == status_b.st_dev && status_a.st_ino == status_b.st_ino;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. A
// state shorter than the 5 ms pause can be missed.
bool WaitUntil(const std::function<bool()>& ready, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool BlockedOpening(pid_t pid, const std::string& path) {
  long number = 0;
  std::vector<unsigned long> arguments;
  if (!BlockedIn(pid, number, arguments)) return false;
  // open(path, ...) or openat(folder, path, ...); a relative path is the process's own.
  std::size_t path_argument = 1;
#ifdef SYS_open
  // Some architectures have only openat, so SYS_open may not exist.
  if (number == SYS_open) path_argument = 0;
#endif
  if (number != SYS_openat && path_argument == 1) return false;
  if (arguments.size() <= path_argument) return false;
  std::string opened = TextAt(pid, arguments[path_argument]);
  if (opened.empty()) return false;
  // For process 42, "out.gif" becomes "/proc/42/cwd/out.gif"; otherwise it would be looked up in
  // the test's own folder.
  if (opened.front() != '/') opened = "/proc/" + std::to_string(pid) + "/cwd/" + opened;
  return SameFile(opened, path);
}

bool BlockedReading(pid_t pid, const std::string& path) {
  long number = 0;
  std::vector<unsigned long> arguments;
  if (!BlockedIn(pid, number, arguments) || number != SYS_read || arguments.empty()) return false;
  // The descriptor was parsed from hexadecimal and is written in decimal, as /proc names it: 0x10
  // becomes fd/16.
  return SameFile("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(arguments[0]), path);
}

bool WritingAnOutputIn(pid_t pid, const std::string& folder, long bytes) {
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // The links in /proc show resolved paths, so the folder is resolved too before the prefixes are
  // compared.
  const std::string real_folder = std::filesystem::canonical(folder, error).string();
  if (error) return false;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with(real_folder + "/")) continue;
    const std::string leaf = target.substr(real_folder.size() + 1);
    // An unnamed file shows as "#INODE (deleted)"; a hidden one by its name.
    if (!leaf.starts_with("#") && !leaf.starts_with(".ziduriz-")) continue;
    struct stat status {};
    // The size is taken through the descriptor link, as an unnamed file has no path to ask by.
    if (::stat(entry.path().c_str(), &status) == 0 && status.st_size >= bytes) return true;
  }
  return false;
}

bool BlockedWriting(pid_t pid, const std::string& path) {
  std::error_code error;
  // Looks at each thread, unlike BlockedReading, so a write made off the main thread is found.
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    long number = 0;
    std::vector<unsigned long> arguments;
    if (!BlockedIn(pid, number, arguments, task.path().filename().string())) continue;
    // These three calls all take the descriptor as their first argument.
    if ((number != SYS_write && number != SYS_writev && number != SYS_pwrite64) ||
        arguments.empty()) {
      continue;
    }
    if (SameFile("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(arguments[0]), path))
      return true;
  }
  return false;
}

std::string BlockedCall(pid_t pid) {
  std::string call = ProcFile(pid, "syscall");
  while (!call.empty() && call.back() == '\n') call.pop_back();
  return call.empty() ? "gone" : call;
}
