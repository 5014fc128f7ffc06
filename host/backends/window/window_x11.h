// What the window needs of X11 beneath SDL: to end the program cleanly when the display
// connection is lost, and to hear that another client destroyed the window, without
// Xlib's own handlers ending the process.
//
// Xlib's default handlers call exit(1) on a lost connection and on any X error; exit then
// runs the static destructors, whose SDL teardown waits for ever on the dead connection.
// Here a lost connection (met inside whatever Xlib call SDL or Mesa was making) calls the
// window's end, which must end the program without returning and without any SDL call
// (EndNow, host/backend.h): SDL and Mesa cannot be carried on with, nor closed, after it. An X
// error that says the watched window is gone (BadWindow, BadDrawable) marks it destroyed; any other
// goes on to the handler that was there (SDL's, which restores the desktop's video mode and then
// calls Xlib's).
//
// Use, in this order: WatchConnection before SDL_InitSubSystem(SDL_INIT_VIDEO) (a
// connection can break inside SDL's start); WatchWindow after each window is made, and
// again whenever SDL put a new X window under it (making an OpenGL renderer does), and
// WatchWindowId before SDL_CreateWindowFrom; after
// SDL_DestroyWindow, SyncClosedWindow; ForgetDisplay before SDL_Quit. On a display that is
// not X11 (Wayland) WatchWindow returns false and nothing is watched. Nothing here fails.
#ifndef ZIDURIZ_HOST_BACKENDS_WINDOW_X11_H
#define ZIDURIZ_HOST_BACKENDS_WINDOW_X11_H

union SDL_Event;
struct SDL_Window;

using ConnectionLost = void (*)();
void WatchConnection(ConnectionLost end);

// The X window to draw into instead of opening one: `id` when there is such a window, the
// root window when `id` is 0; 0 when there is none. `shown_children` is set to the number of
// its child windows that are shown, which hide what is drawn beneath them. Looked for on a
// connection of its own, before SDL has a window. After SDL_InitSubSystem.
unsigned long FindForeignWindow(unsigned long id, unsigned& shown_children);

// Before SDL_CreateWindowFrom(id): an X error for the window, should it be gone already,
// marks it destroyed instead of ending the process.
void WatchWindowId(unsigned long id);

// Watches the X window under `window` for its destruction. `foreign`: a window of another
// client (or the root), on which SDL asks for no events: its size, exposures and
// destruction are asked for here, and no key, so that its owner keeps the keyboard.
bool WatchWindow(SDL_Window* window, bool foreign);

// The watched window was destroyed by someone else: its DestroyNotify was seen (through
// NoteDestroyed) or an X error named it.
bool WatchedWindowDestroyed();
// Looks at an event from SDL (an SDL_SYSWMEVENT) for the watched window's DestroyNotify;
// true when it is one.
bool NoteDestroyed(const SDL_Event& event);

// After SDL_DestroyWindow: takes in the errors that closing a destroyed window earns while
// this handler is still in place (SDL_Quit puts Xlib's own back, which would end the
// process with them), then stops watching the window.
void SyncClosedWindow();
void ForgetDisplay();

#endif  // ZIDURIZ_HOST_BACKENDS_WINDOW_X11_H
