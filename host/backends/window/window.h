// The desktop window: the emulated screen shown at 4:3 (or with square pixels), sharp,
// letterboxed in a resizable window titled "ziduriz", with keys from the window; or, as a
// screensaver, drawn into a window of another program (the X root window, XScreenSaver's).
//
// The window opens at the first wait or pass in the graphics mode, so that an error at
// start-up is printed without a window flashing up, and closes at the switch to the text
// mode, before the closing lines. Each picture shown is converted once (host/present.h),
// scaled by a whole multiple with nearest-neighbour and then stretched the rest of the
// way with a linear filter: by the renderer (OpenGL) where it has a GPU, and on the CPU
// straight into the window's surface where the renderer would draw on the CPU too (Mesa's
// software OpenGL, SDL's software renderer), which costs a fraction of it (window_scaler.h).
// A hidden or minimised window draws nothing. Pacing: see window_pacing.h; WaitMs sleeps in
// real time. Keys: see window_input.h. Alt+Enter switches full screen, Ctrl+F5 saves the
// screen as two PNG files in the current folder, Ctrl+F6 starts and stops a recording
// (with the recorder that WindowSetup's factory makes; the title then says "recording"),
// Pause halts the
// machine until the next key or Pause again.
//
// A given window (WindowTarget::kRoot or kGiven) is drawn into as it is, filled at the
// aspect with black bars; no key is taken from it (its owner has the keyboard), and its
// title, size and cursor are left alone. One that has windows of its own shown over it (a
// toolkit's top level) hides what is drawn beneath them: one line on standard error says
// so, and it is drawn into all the same. SIGTERM, its destruction and a lost display
// connection end the program at once and quietly with status 0.
//
// Failures: the constructor throws BackendError (kExitUnavailable) with SDL's own message
// when SDL cannot reach a display, and when a given window is not there; Wait and Pass
// throw it when the window or its drawing cannot be made or drawn. A lost display
// connection ends the program at once (EndNow) with one line and kExitUnavailable, a
// recording's temporary file removed; a window of its own destroyed by another program is
// the break key, as closing it is. A screenshot that cannot be written is reported on
// standard error and the run goes on.
#ifndef ZIDURIZ_HOST_BACKENDS_WINDOW_H
#define ZIDURIZ_HOST_BACKENDS_WINDOW_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/backends/window/window_layout.h"
#include "host/backends/window/window_pacing.h"
#include "host/backends/window/window_scaler.h"
#include "host/clock.h"
#include "host/speed.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

// Whether the environment names a display server (X11 or Wayland) for a window to go to;
// without one the window is not the default display. (Inline: the program asks before it
// loads the window's module.)
inline bool DisplayServerNamed() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Which window is drawn into: one of its own, or a screensaver's.
enum class WindowTarget {
  kOwn,
  kRoot,   // the X root window
  kGiven,  // the X window `window_id` of another program
};

// How the picture reaches the window. Automatic: the renderer, unless it draws in software.
// The others are for tests and comparisons (ZIDURIZ_WINDOW_PATH).
enum class PresentPath { kAutomatic, kRenderer, kSurface };

struct WindowSetup {
  Aspect aspect = Aspect::kFourThree;
  uint32_t scale = 0;  // window size in multiples of AspectBase; 0: the largest that fits
  bool fullscreen = false;
  Speed speed;  // at its own pace: one pass a display refresh
  WindowTarget target = WindowTarget::kOwn;
  unsigned long window_id = 0;  // for kGiven
  PresentPath present = PresentPath::kAutomatic;
  // Makes the recorder that Ctrl+F6 starts and stops, when first pressed; empty: this run
  // cannot record what it shows.
  RecorderFactory make_recorder;
};

class WindowBackend final : public Backend {
 public:
  WindowBackend(const WindowSetup& setup, Clock& clock);
  ~WindowBackend() override;
  WindowBackend(const WindowBackend&) = delete;
  WindowBackend& operator=(const WindowBackend&) = delete;

  void SetMode(uint8_t mode) override;
  void Wait(const Screen& shown, uint32_t ms, Keyboard& keys) override;
  void Pass(const Screen& shown, Keyboard& keys) override;
  int Finish(RunEnd end) override;

 private:
  bool Foreign() const { return target_ != WindowTarget::kOwn; }
  void OpenWindow();
  void CreateRenderer();
  bool UseSurface();
  void CreateTextures();
  void CloseWindow();
  void Show(const Screen& shown);
  void Draw();
  void DrawSurface(bool whole);
  void DrawRenderer();
  bool Visible() const;
  void NoteVisibility(const SDL_Event& event);
  void HandleEvents(const Screen& shown, Keyboard& keys);
  void OnWindowDestroyed(Keyboard& keys);
  void SetPausedTitle(bool paused);
  void ToggleFullscreen();
  void SaveScreenshot(const Screen& shown);
  void ToggleRecording();
  bool Recording() const;
  void ShutDown();

  Aspect aspect_;
  uint32_t scale_;
  bool fullscreen_;
  WindowTarget target_;
  unsigned long window_id_;  // the given window, or the root
  PresentPath present_;
  Clock& clock_;
  WindowPacing pacing_;
  bool video_ready_ = false;
  SDL_Window* window_ = nullptr;
  std::vector<uint32_t> rgb_;  // the picture on screen, for drawing it again
  // The renderer's way:
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* screen_ = nullptr;     // 320 x 200, what the screen shows
  SDL_Texture* prescaled_ = nullptr;  // the screen at a whole multiple, nearest-neighbour
  Size prescaled_size_;
  Size texture_limit_;
  bool can_prescale_ = false;
  // The window surface's way (no renderer):
  bool surface_path_ = false;
  uint32_t surface_alpha_ = 0;  // or-ed into each pixel: a 32-bit window's opaque alpha
  WindowScaler scaler_;
  Size surface_size_;
  RecorderFactory make_recorder_;
  std::unique_ptr<SwitchedRecorder> recorder_;  // made at the first Ctrl+F6
  bool recording_in_title_ = false;
};

#endif  // ZIDURIZ_HOST_BACKENDS_WINDOW_H
