// The desktop window: the emulated screen shown at 4:3 (or with square pixels), sharp,
// letterboxed in a resizable window titled "ziduriz", with keys from the window.
//
// The window opens at the first wait or pass in the graphics mode, so that an error at
// start-up is printed without a window flashing up, and closes at the switch to the text
// mode, before the closing lines. Each picture shown is converted once (host/present.h),
// scaled by a whole multiple with nearest-neighbour and then stretched the rest of the
// way with a linear filter. Pacing: see window_pacing.h; WaitMs sleeps in real time.
// Keys: see window_input.h. Alt+Enter switches full screen, Ctrl+F5 saves the screen as
// two PNG files in the current folder, Ctrl+F6 starts and stops a recording (through
// backend.h's ToggleRecording; the title then says "recording"), Pause halts the machine
// until the next key.
//
// Failures: the constructor throws BackendError (kExitUnavailable) with SDL's own message
// when SDL cannot reach a display; Wait and Pass throw it when the window or its renderer
// cannot be made or drawn. A screenshot that cannot be written is reported on standard
// error and the run goes on.
#ifndef ZIDURIZ_HOST_BACKENDS_WINDOW_H
#define ZIDURIZ_HOST_BACKENDS_WINDOW_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/backends/window/window_layout.h"
#include "host/backends/window/window_pacing.h"
#include "host/clock.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// Whether the environment names a display server (X11 or Wayland) for a window to go to;
// without one the window is not the default display.
bool DisplayServerNamed();

struct WindowSetup {
  Aspect aspect = Aspect::kFourThree;
  uint32_t scale = 0;  // window size in multiples of AspectBase; 0: the largest that fits
  bool fullscreen = false;
  // Passes per second (0: as fast as the machine goes); nullopt: one a display refresh.
  std::optional<uint32_t> speed;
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
  bool Finish(bool completed) override;

 private:
  void OpenWindow();
  void CreateTextures();
  void CloseWindow();
  void Show(const Screen& shown);
  void Draw();
  void HandleEvents(const Screen& shown, Keyboard& keys);
  void SetPausedTitle(bool paused);
  void ToggleFullscreen();
  void SaveScreenshot(const Screen& shown);
  void ShutDown();

  Aspect aspect_;
  uint32_t scale_;
  bool fullscreen_;
  Clock& clock_;
  WindowPacing pacing_;
  bool video_ready_ = false;
  uint8_t mode_ = 0;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* screen_ = nullptr;     // 320 x 200, what the screen shows
  SDL_Texture* prescaled_ = nullptr;  // the screen at a whole multiple, nearest-neighbour
  Size prescaled_size_;
  Size texture_limit_;
  bool can_prescale_ = false;
  std::vector<uint32_t> rgb_;  // the picture on screen, for drawing it again
  bool recording_in_title_ = false;
};

#endif  // ZIDURIZ_HOST_BACKENDS_WINDOW_H
