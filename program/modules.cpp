#include "program/modules.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string_view>

#include "host/backend.h"
#include "host/backends/video/video_module.h"
#include "host/backends/window/window_module.h"
#include "toolbox/errors.h"

namespace {

// The folder of the running program: modules go with it, not with where it was built.
// Empty when it cannot be told (no /proc): then no module is looked for anywhere else, least
// of all relative to the current folder, which may be anyone's.
std::string ProgramFolder() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

// Whether the loader failed for want of memory, which ends the run as any allocation that
// fails does. The loader keeps no error number: its words tell, and a segment it could not
// map tells where the address space is limited (ulimit -v), the one way it runs out before
// the allocations themselves do.
bool LoaderRanOutOfMemory(std::string_view reason) {
  if (reason.find("Cannot allocate memory") != std::string_view::npos ||
      reason.find("out of memory") != std::string_view::npos) {
    return true;
  }
  rlimit limit{};
  return reason.find("failed to map segment") != std::string_view::npos &&
         ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// The table of the module `file`, which `entry` gives; throws as modules.h says. `what`
// names the module's part for the user ("video recordings"), `package` the package that
// installs it.
template <typename Table>
const Table& Load(const char* file, const char* entry, const std::string& what,
                  const char* package) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) {
    throw BackendError(what + " cannot be loaded: the program cannot tell where it is (" +
                           "/proc/self/exe cannot be read)",
                       kExitUnavailable);
  }
  const std::string path = folder + "/" ZIDURIZ_MODULE_RELATIVE "/" + file;
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    throw BackendError(what + " are not installed: install the package " + package,
                       kExitUnavailable);
  }
  // Every symbol bound at once: a module that does not fit this program fails here, with
  // the loader's reason, rather than at some later call.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const std::string reason = dlerror();
    if (LoaderRanOutOfMemory(reason)) throw std::bad_alloc();
    throw BackendError(what + " cannot be loaded: " + reason, kExitUnavailable);
  }
  using Entry = const Table* (*)();
  const auto get = reinterpret_cast<Entry>(dlsym(module, entry));
  const Table* table = get != nullptr ? get() : nullptr;
  if (table == nullptr) {
    throw BackendError(what + " cannot be loaded: " + Quoted(path) + " is no module of ziduriz",
                       kExitUnavailable);
  }
  if (std::string_view(table->version) != ZIDURIZ_VERSION) {
    throw BackendError(what + " cannot be loaded: " + Quoted(path) + " is of ziduriz " +
                           table->version + ", not " ZIDURIZ_VERSION "; install the package " +
                           package + " of this version",
                       kExitUnavailable);
  }
  return *table;  // the module stays loaded to the end
}

// Loads once; a failure is thrown again at each call.
template <typename Table>
const Table& LoadOnce(const char* file, const char* entry, const std::string& what,
                      const char* package) {
  static const Table* table = nullptr;
  static std::string failure;
  if (table == nullptr && failure.empty()) {
    try {
      table = &Load<Table>(file, entry, what, package);
    } catch (const BackendError& error) {
      failure = error.what();
    }
  }
  if (table == nullptr) throw BackendError(failure, kExitUnavailable);
  return *table;
}

}  // namespace

const WindowModule& LoadedWindow() {
  return LoadOnce<WindowModule>(kWindowModuleFile, kWindowModuleEntry, "windows", kWindowPackage);
}

const VideoModule& LoadedVideo() {
  return LoadOnce<VideoModule>(kVideoModuleFile, kVideoModuleEntry, "video recordings",
                               kVideoPackage);
}

std::string VideoVersionLine() {
  try {
    return "video recordings: " + LoadedVideo().library_versions();
  } catch (const BackendError& error) {
    return error.what();
  }
}
