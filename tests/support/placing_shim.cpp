// Loaded into a program under test with LD_PRELOAD: a signal that comes in the middle of a
// commit, or a step of it that fails, where the test chooses. Every call that puts an output
// in place or moves an old file aside (rename, renameat, renameat2, link, linkat of the output
// helper's hidden names or of an unnamed file's /proc/self/fd name) is a step.
// - At step ZIDURIZ_TEST_SIGNAL_AT_STEP the process is sent ZIDURIZ_TEST_SIGNAL (as a user's
//   kill sends it, to the whole process), and the step is then made slow (a tenth of a
//   second), as a slow disk makes it, so that a handler that runs in another thread while the
//   commit goes on has every chance to do harm.
// - Step ZIDURIZ_TEST_FAIL_AT_STEP fails with EIO, as a failing disk makes it.
// Without those settings the calls go through as they are.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

std::atomic<int> steps{0};

bool IsPlacing(const char* from, const char* to) {
  const auto hidden = [](const char* path) {
    return path != nullptr && std::strstr(path, "/.ziduriz-") != nullptr;
  };
  const bool unnamed = from != nullptr && std::strncmp(from, "/proc/self/fd/", 14) == 0;
  return hidden(from) || hidden(to) || unnamed;
}

// Whether the call is to go on; false with errno set when the step is to fail.
bool Step(const char* from, const char* to) {
  if (!IsPlacing(from, to)) return true;
  const int step = ++steps;
  const char* fail_at = std::getenv("ZIDURIZ_TEST_FAIL_AT_STEP");
  if (fail_at != nullptr && step == std::atoi(fail_at)) {
    errno = EIO;
    return false;
  }
  const char* at = std::getenv("ZIDURIZ_TEST_SIGNAL_AT_STEP");
  const char* signal_number = std::getenv("ZIDURIZ_TEST_SIGNAL");
  if (at == nullptr || signal_number == nullptr || step != std::atoi(at)) return true;
  ::kill(::getpid(), std::atoi(signal_number));
  const timespec slow{0, 100'000'000};
  ::nanosleep(&slow, nullptr);
  return true;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  if (!Step(from, to)) return -1;
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  if (!Step(from, to)) return -1;
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to,
              unsigned int flags) {
  if (!Step(from, to)) return -1;
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return next(from_folder, from, to_folder, to, flags);
}

int link(const char* from, const char* to) {
  if (!Step(from, to)) return -1;
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  return next(from, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  if (!Step(from, to)) return -1;
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return next(from_folder, from, to_folder, to, flags);
}

}  // extern "C"
