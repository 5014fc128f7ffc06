#include "tests/support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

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

namespace {

ProgramRun Run(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& cwd, const std::vector<std::string>& environment,
               const std::string& shell_prefix, int signal_number, int after_ms) {
  // Output goes to files rather than pipes, so a chatty program cannot block on a full pipe.
  char out_name[] = "/tmp/ziduriz-out-XXXXXX";
  char err_name[] = "/tmp/ziduriz-err-XXXXXX";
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
    std::string command = shell_prefix + "; exec " + ShellQuote(program);
    for (const auto& argument : arguments) command += " " + ShellQuote(argument);
    words = {"/bin/sh", "-c", command};
  }

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::close_range(3, ~0u, 0);  // the program starts with nothing but its three streams
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& entry : environment) ::putenv(::strdup(entry.c_str()));
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  if (signal_number != 0) {
    ::usleep(static_cast<useconds_t>(after_ms) * 1000);
    ::kill(child, signal_number);
  }
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  ProgramRun run;
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  ::lseek(out_fd, 0, SEEK_SET);
  ::lseek(err_fd, 0, SEEK_SET);
  run.out = Slurp(out_fd);
  run.err = Slurp(err_fd);
  ::close(out_fd);
  ::close(err_fd);
  return run;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& cwd, const std::vector<std::string>& environment,
                      const std::string& shell_prefix) {
  return Run(program, arguments, cwd, environment, shell_prefix, 0, 0);
}

ProgramRun RunProgramAndSignal(const std::string& program,
                               const std::vector<std::string>& arguments, const std::string& cwd,
                               int signal_number, int after_ms) {
  return Run(program, arguments, cwd, {}, "", signal_number, after_ms);
}

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string MakeTempFolder() {
  // Every folder made here is removed when the test program ends, whatever the test did.
  static std::vector<std::string> made;
  static const bool cleanup_registered = [] {
    std::atexit([] {
      for (const auto& folder : made) {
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
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  made.push_back(pattern);
  return pattern;
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
