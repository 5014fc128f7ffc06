#include "host/backends/window/window_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>

// Last: Xlib defines macros (None, Bool, Status) that clash with much else.
#include <X11/Xlib.h>

namespace {

ConnectionLost end_program = nullptr;
std::atomic<bool> window_destroyed{false};
std::atomic<unsigned long> watched_window{0};
Display* watched_display = nullptr;
XErrorHandler previous_error_handler = nullptr;

// Called on a broken connection from inside the Xlib call that met it, which must not be
// returned to: Xlib would fail every later call at once, and SDL and Mesa would go on with
// the garbage (crashes, waits that never end).
int OnConnectionLost(Display*) {
  end_program();
  return 0;  // not reached
}

bool MeansGone(const XErrorEvent& error) {
  return error.error_code == BadWindow || error.error_code == BadDrawable;
}

int IgnoreError(Display*, XErrorEvent*) {
  return 0;
}

int OnError(Display* display, XErrorEvent* error) {
  const unsigned long window = watched_window;
  if (MeansGone(*error) && ((window != 0 && error->resourceid == window) || window_destroyed)) {
    window_destroyed = true;  // or the rest of the teardown of a window that is no more
    return 0;
  }
  return previous_error_handler != nullptr ? previous_error_handler(display, error) : 0;
}

// In front of SDL's, which SDL put in front of Xlib's when it opened its display.
void HandleErrors() {
  const XErrorHandler previous = XSetErrorHandler(OnError);
  if (previous != OnError) previous_error_handler = previous;
}

}  // namespace

void WatchConnection(ConnectionLost end) {
  end_program = end;
  XSetIOErrorHandler(OnConnectionLost);
}

unsigned long FindForeignWindow(unsigned long id, unsigned& shown_children) {
  shown_children = 0;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  const XErrorHandler previous = XSetErrorHandler(IgnoreError);  // a missing window fails the call
  XWindowAttributes attributes{};
  const Window window = id != 0 ? id : DefaultRootWindow(display);
  const bool there = XGetWindowAttributes(display, window, &attributes) != 0;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (there && XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes child{};
      if (XGetWindowAttributes(display, children[i], &child) != 0 &&
          child.map_state == IsViewable) {
        ++shown_children;
      }
    }
    if (children != nullptr) XFree(children);
  }
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return there ? window : 0;
}

void WatchWindowId(unsigned long id) {
  HandleErrors();
  watched_window = id;
  window_destroyed = false;
}

bool WatchWindow(SDL_Window* window, bool foreign) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  if (watched_display != info.info.x11.display) {
    watched_display = info.info.x11.display;
    HandleErrors();
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  }
  const Window x_window = info.info.x11.window;
  if (foreign) {
    XWindowAttributes attributes{};
    long mask = 0;
    if (XGetWindowAttributes(watched_display, x_window, &attributes) != 0) {
      mask = attributes.your_event_mask;  // what SDL asked for already stays
    }
    XSelectInput(watched_display, x_window, mask | StructureNotifyMask | ExposureMask);
    XFlush(watched_display);
  }
  watched_window = x_window;
  window_destroyed = false;
  return true;
}

bool WatchedWindowDestroyed() {
  return window_destroyed;
}

bool NoteDestroyed(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
      event.syswm.msg->subsystem != SDL_SYSWM_X11) {
    return false;
  }
  const XEvent& x = event.syswm.msg->msg.x11.event;
  const unsigned long window = watched_window;
  if (x.type != DestroyNotify || window == 0 || x.xdestroywindow.window != window) return false;
  window_destroyed = true;
  return true;
}

void SyncClosedWindow() {
  if (watched_display != nullptr) XSync(watched_display, False);
  watched_window = 0;
}

void ForgetDisplay() {
  watched_display = nullptr;
  watched_window = 0;
}
