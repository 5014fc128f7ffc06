/*
 * Runs programs as child processes and captures their exit status, output and error text.
 * StartProgram forks and hands the pid and two capture files to a RunningProgram; Wait or WaitFor
 * reaps the child, and Collect turns its wait status and the files into a ProgramRun. A pid_ above
 * zero marks a child not yet reaped, which the destructor kills. The other helpers make temporary
 * folders, install the build, provide device nodes and read or write whole files.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/handshake.h"

namespace {

// Reads from the descriptor's current offset; a read error ends the text like the end of the file.
std::string Slurp(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // reopens them: it's becomes 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& cwd, const std::vector<std::string>& environment,
                      const std::string& shell_prefix) {
  return StartProgram(program, arguments, cwd, environment, shell_prefix).Wait();
}

ProgramRun RunProgramAndSignal(const std::string& program,
                               const std::vector<std::string>& arguments, const std::string& cwd,
                               int signal_number, const std::function<bool(pid_t)>& ready) {
  RunningProgram running = StartProgram(program, arguments, cwd);
  const pid_t pid = running.pid();
  // A timeout is recorded as a failure but does not return: the signal is still sent and the child
  // still waited for.
  EXPECT_TRUE(WaitUntil([&] { return ready(pid); }))
      << program << " was not ready for signal " << signal_number << " within " << kHandshakeMs
      << " ms";
  ::kill(running.pid(), signal_number);
  return running.Wait();
}

RunningProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& cwd, const std::vector<std::string>& environment,
                            const std::string& shell_prefix) {
  // Output goes to files rather than pipes, so a chatty program cannot block on a full pipe.
  char out_name[] = "/tmp/ziduriz-out-XXXXXX";
  char err_name[] = "/tmp/ziduriz-err-XXXXXX";
  // mkstemp writes the final name into the array. Both names are unlinked at once, and the files
  // last until their last descriptor is closed.
  const int out_fd = ::mkstemp(out_name);
  const int err_fd = ::mkstemp(err_name);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot make capture files");
  ::unlink(out_name);
  ::unlink(err_name);

  std::vector<std::string> words;
  if (shell_prefix.empty()) {
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
  } else {
    // exec replaces the shell, so the child's pid, its signals and its wait status are the
    // program's own.
    std::string command = shell_prefix + "; exec " + ShellQuote(program);
    for (const auto& argument : arguments) command += " " + ShellQuote(argument);
    words = {"/bin/sh", "-c", command};
  }

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Reads of standard input end at once instead of reaching the test's own input.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::close_range(3, ~0u, 0);  // the program starts with nothing but its three streams
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    // Added to the inherited environment as NAME=value. putenv keeps the pointer it is given,
    // hence the copy.
    for (const auto& entry : environment) ::putenv(::strdup(entry.c_str()));
    // The pointers lead into `words`, and execv needs the null at the end. It does not search
    // PATH, so `program` must be a path, and a relative one is resolved after the chdir above.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached when execv fails. _exit skips the atexit handlers, and so keeps the child from
    // removing the folders MakeTempFolder made for the parent.
    _exit(127);
  }
  return RunningProgram(child, out_fd, err_fd);
}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : pid_(other.pid_), out_fd_(other.out_fd_), err_fd_(other.err_fd_) {
  // The source gives up the child and the files; otherwise its destructor would kill the one and
  // close the others.
  other.pid_ = -1;
  other.out_fd_ = other.err_fd_ = -1;
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Waiting after the kill reaps the child, so no zombie stays behind.
    int wait_status = 0;
    while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// On nullopt the child runs on and this may be called again. A timeout of 0 still looks once.
// After a run has been returned pid_ is -1, which waitpid takes to mean any child, so neither this
// nor Wait is to be called again.
std::optional<ProgramRun> RunningProgram::WaitFor(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait_status = 0;
    const pid_t ended = ::waitpid(pid_, &wait_status, WNOHANG);
    if (ended == pid_) return Collect(wait_status);
    if (ended < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ProgramRun RunningProgram::Wait() {
  int wait_status = 0;
  while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return Collect(wait_status);
}

ProgramRun RunningProgram::Collect(int wait_status) {
  // The child is reaped and its pid may be reused, so the destructor must not signal it.
  pid_ = -1;
  ProgramRun run;
  // An exit with 3 gives 3; death by SIGTERM (15) gives 143, as a shell reports it.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  ::lseek(out_fd_, 0, SEEK_SET);
  ::lseek(err_fd_, 0, SEEK_SET);
  // The child wrote through the same open files and moved their shared offset, hence the seeks
  // back to the start.
  run.out = Slurp(out_fd_);
  run.err = Slurp(err_fd_);
  return run;
}

std::string MakeTempFolder() {
  // Every folder made here is removed when the test program ends, whatever the test did.
  static std::vector<std::string> made;
  // Registers the handler on the first call only. As `made` is constructed before that, the
  // handler runs before `made` is destroyed.
  static const bool cleanup_registered = [] {
    std::atexit([] {
      for (const auto& folder : made) {
        // Owner rights are put back first, since a test may have taken them from the folder.
        // Errors go into `error`, so one folder that fails does not stop the others.
        std::error_code error;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(folder, error);
      }
    });
    return true;
  }();
  (void)cleanup_registered;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/ziduriz-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the folder's real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  made.push_back(pattern);
  return pattern;
}

std::string InstallBuild(const std::string& prefix) {
  // env finds cmake on the PATH. A failed install is recorded as a test failure, and the path is
  // returned all the same.
  const ProgramRun install =
      RunProgram("/usr/bin/env", {"cmake", "--install", ZIDURIZ_BINARY_DIR, "--prefix", prefix}, "",
                 {"ZIDURIZ_INSTALL_RECORD=" + MakeTempFolder() + "/install_record.txt"});
  EXPECT_EQ(install.status, 0) << install.err;
  return prefix + "/bin/ziduriz";
}

std::string InstalledModules(const std::string& prefix) {
  // The two literals are joined at compile time, so ZIDURIZ_MODULE_DIR must be a string literal.
  return prefix + "/" ZIDURIZ_MODULE_DIR;
}

std::string TestDeviceNode(const std::string& folder, const std::string& name) {
  // On Linux 1:3 is /dev/null and 1:7 is /dev/full. Any name but "null" gets the latter, and the
  // fallback below uses the name itself, so pass "null" or "full".
  const dev_t device = name == "null" ? makedev(1, 3) : makedev(1, 7);
  const std::string path = folder + "/" + name;
  if (::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, device) == 0) {
    // A folder on a file system mounted nodev takes the node but will not open it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    ::unlink(path.c_str());
  }
  // Without root, or where the node cannot be made or opened, the system's own device serves.
  return "/dev/" + name;
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty vector, where WriteBytes would throw.
std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
