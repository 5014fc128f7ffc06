#include "host/backends/window/window_module.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

std::unique_ptr<Backend> MakeWindow(const WindowSetup& setup, Clock& clock) {
  return std::make_unique<WindowBackend>(setup, clock);
}

// SDL's messages are not the user's: what fails comes back to the window as SDL_GetError,
// which its own lines quote.
void DropSdlMessage(void*, int, SDL_LogPriority, const char*) {}

// libwayland-client (which SDL links) writes its own complaints to standard error, one
// before SDL's reason when no Wayland display can be reached ("XDG_RUNTIME_DIR is invalid
// or not set"). Its hook is looked up at run time, so that the module needs no Wayland
// headers and works as well where SDL is built without Wayland.
using WaylandLogHandler = void (*)(const char* format, va_list arguments);
void DropWaylandMessage(const char*, va_list) {}

void QuietWayland() {
  void* wayland = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (wayland == nullptr) return;
  using SetHandler = void (*)(WaylandLogHandler);
  if (auto set_handler =
          reinterpret_cast<SetHandler>(dlsym(wayland, "wl_log_set_handler_client"))) {
    set_handler(DropWaylandMessage);
  }
  dlclose(wayland);  // SDL holds it loaded
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const WindowModule* ziduriz_window_module() {
  SDL_LogSetOutputFunction(DropSdlMessage, nullptr);
  QuietWayland();
  static const WindowModule module = {ZIDURIZ_VERSION, MakeWindow};
  return &module;
}
