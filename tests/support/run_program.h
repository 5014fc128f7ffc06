// Runs a built program as a user would, for end-to-end tests: arguments, a working
// folder, standard input closed, standard output and error captured, exit status.
#ifndef ZIDURIZ_TESTS_SUPPORT_RUN_PROGRAM_H
#define ZIDURIZ_TESTS_SUPPORT_RUN_PROGRAM_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal when killed by one
  std::string out;  // standard output
  std::string err;  // standard error
};

// `program` with `arguments` in folder `cwd` (empty: the current one). `environment`
// entries NAME=VALUE are added to the test's own environment. `shell_prefix`, when not
// empty, is run by /bin/sh before the program (for ulimit and the like).
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& cwd = "", const std::vector<std::string>& environment = {},
                      const std::string& shell_prefix = "");

// The same program started in the background, for tests that act on it while it runs.
// The destructor kills it (SIGKILL) if it has not ended.
class RunningProgram {
 public:
  RunningProgram(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  RunningProgram(RunningProgram&& other) noexcept;
  RunningProgram& operator=(RunningProgram&&) = delete;
  ~RunningProgram();

  pid_t pid() const { return pid_; }
  // The run once it has ended, waiting at most `timeout_ms`; nullopt while it still runs.
  std::optional<ProgramRun> WaitFor(int timeout_ms);
  ProgramRun Wait();

 private:
  ProgramRun Collect(int wait_status);

  pid_t pid_;
  int out_fd_;
  int err_fd_;
};

RunningProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& cwd = "",
                            const std::vector<std::string>& environment = {},
                            const std::string& shell_prefix = "");

// As RunProgram, but sends `signal_number` to the program once `ready(pid)` holds (looked at
// every few milliseconds). A program that is not ready within kHandshakeMs (handshake.h)
// adds a test failure and is sent the signal then.
ProgramRun RunProgramAndSignal(const std::string& program,
                               const std::vector<std::string>& arguments, const std::string& cwd,
                               int signal_number, const std::function<bool(pid_t)>& ready);

// Whether the tests and the programs they run were built with AddressSanitizer, which reserves
// terabytes of address space: a test that limits memory (`ulimit -v`) cannot run then.
inline constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

// `word` as one word for /bin/sh, whatever it holds.
std::string ShellQuote(const std::string& word);

// A fresh empty folder under the test's temporary directory, removed when the test
// program ends.
std::string MakeTempFolder();

// `cmake --install` of this build into `prefix`, as a user installs it, with an install
// record of its own (the build folder's, a user's install, stays as it is). The installed
// ziduriz's path; a failure adds a test failure.
std::string InstallBuild(const std::string& prefix);
// Where an installation in `prefix` keeps the program's modules (ziduriz-window.so, ...).
std::string InstalledModules(const std::string& prefix);

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// "/dev/NAME" for a test to write to; as root, a node of the same device in `folder`
// instead, so that a program that wrongly replaced devices would not replace the machine's.
// `name` is "null" or "full".
std::string TestDeviceNode(const std::string& folder, const std::string& name);
std::vector<unsigned char> ReadBytes(const std::string& path);

#endif  // ZIDURIZ_TESTS_SUPPORT_RUN_PROGRAM_H
