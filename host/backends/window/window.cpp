#include "host/backends/window/window.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "host/backends/window/window_input.h"
#include "host/output.h"
#include "host/png/png_writer.h"
#include "host/present.h"

namespace {

constexpr char kTitle[] = "ziduriz";
constexpr char kPausedTitle[] = "ziduriz (paused)";
constexpr char kRecordingTitle[] = "ziduriz (recording)";
constexpr char kPausedRecordingTitle[] = "ziduriz (paused, recording)";
constexpr int kPausePollMs = 100;  // how soon a paused machine notices a signal

[[noreturn]] void Fail(const std::string& what) {
  throw BackendError(what + ": " + SDL_GetError(), kExitUnavailable);
}

void Check(int result, const char* what) {
  if (result != 0) Fail(what);
}

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// "ziduriz-YYYYMMDD-HHMMSS" in the current folder, with "-2", "-3", ... after it when
// screenshots of that second are there already.
std::string ScreenshotBase() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string first = std::string(kTitle) + "-" + stamp;
  std::error_code error;
  std::string base = first;
  for (int number = 2; std::filesystem::exists(base + ".png", error) ||
                       std::filesystem::exists(base + "-4x3.png", error);
       ++number) {
    base = first + "-" + std::to_string(number);
  }
  return base;
}

}  // namespace

bool DisplayServerNamed() {
  return Named("DISPLAY") || Named("WAYLAND_DISPLAY");
}

WindowBackend::WindowBackend(const WindowSetup& setup, Clock& clock)
    : aspect_(setup.aspect),
      scale_(setup.scale),
      fullscreen_(setup.fullscreen),
      clock_(clock),
      pacing_(clock_, setup.speed),
      rgb_(kScreenPixels) {
  // SIGINT and SIGTERM are the host's: SDL would turn them into a closed window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Only drivers that show something: without a display SDL would settle for one that
  // shows nothing, a window nobody sees and no key can end. The servers the environment
  // names come first; SDL_VIDEODRIVER, when set, still decides.
  std::string drivers;
  std::string where;
  if (Named("DISPLAY")) {
    drivers = "x11";
    where = std::string(" on DISPLAY ") + std::getenv("DISPLAY");
  }
  if (Named("WAYLAND_DISPLAY")) {
    drivers += drivers.empty() ? "wayland" : ",wayland";
    where += std::string(where.empty() ? " on" : " or") + " WAYLAND_DISPLAY " +
             std::getenv("WAYLAND_DISPLAY");
  }
  if (drivers.empty()) {
    drivers = "x11,wayland,kmsdrm";
    where = " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    const std::string reason = SDL_GetError();
    SDL_Quit();  // whatever the failed start set up
    throw BackendError("cannot show a window" + where + ": " + reason, kExitUnavailable);
  }
  video_ready_ = true;
}

WindowBackend::~WindowBackend() {
  ShutDown();
}

void WindowBackend::OpenWindow() {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {};
  const Size size = InitialWindowSize({usable.w, usable.h}, scale_, aspect_);
  // Hidden until the renderer is made: making it may replace the window by another (one
  // that OpenGL can draw in), which would otherwise flash up first.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  if (fullscreen_) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width,
                             size.height, flags);
  if (window_ == nullptr) Fail("cannot open the window");
  const Size base = AspectBase(aspect_);
  SDL_SetWindowMinimumSize(window_, base.width, base.height);

  const Uint32 vsync = pacing_.WantsVsync() ? SDL_RENDERER_PRESENTVSYNC : 0;
  renderer_ = SDL_CreateRenderer(window_, -1, vsync | SDL_RENDERER_TARGETTEXTURE);
  // Without target textures the picture is still shown, with nearest-neighbour only.
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, vsync);
  if (renderer_ == nullptr) Fail("cannot draw in the window");
  SDL_RendererInfo info{};
  Check(SDL_GetRendererInfo(renderer_, &info), "cannot draw in the window");
  can_prescale_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
  texture_limit_ = {info.max_texture_width, info.max_texture_height};
  CreateTextures();

  SDL_DisplayMode display{};
  const int display_index = SDL_GetWindowDisplayIndex(window_);
  if (display_index >= 0 && SDL_GetCurrentDisplayMode(display_index, &display) == 0) {
    pacing_.SetRefreshRate(display.refresh_rate);
  }
  SDL_StopTextInput();  // keys are read as key presses; no input method is wanted
  SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
  SDL_ShowWindow(window_);
}

void WindowBackend::CreateTextures() {
  if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
  if (screen_ != nullptr) SDL_DestroyTexture(screen_);
  prescaled_ = nullptr;
  prescaled_size_ = {};
  screen_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                              kScreenWidth, kScreenHeight);
  if (screen_ == nullptr) Fail("cannot draw in the window");
  Check(SDL_SetTextureScaleMode(screen_, SDL_ScaleModeNearest), "cannot draw in the window");
  Check(SDL_UpdateTexture(screen_, nullptr, rgb_.data(), kScreenWidth * 4),
        "cannot draw in the window");
}

void WindowBackend::CloseWindow() {
  if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
  if (screen_ != nullptr) SDL_DestroyTexture(screen_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  prescaled_ = screen_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
}

void WindowBackend::ShutDown() {
  CloseWindow();
  if (video_ready_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    video_ready_ = false;
  }
}

void WindowBackend::SetMode(uint8_t mode) {
  if (mode != kGraphicsMode) CloseWindow();
}

void WindowBackend::Wait(const Screen& shown, uint32_t ms, Keyboard& keys) {
  const int64_t deadline_ns = clock_.NowNs() + int64_t{ms} * 1'000'000;
  if (window_ == nullptr) OpenWindow();
  Show(shown);
  clock_.SleepUntilNs(deadline_ns);
  HandleEvents(shown, keys);
}

void WindowBackend::Pass(const Screen& shown, Keyboard& keys) {
  if (window_ == nullptr) OpenWindow();
  if (pacing_.ShowThisPass()) Show(shown);
  pacing_.EndPass();
  // After the pacing, so that a key pressed while the pass was held is seen at this poll.
  HandleEvents(shown, keys);
}

bool WindowBackend::Finish(bool) {
  ShutDown();
  return true;
}

void WindowBackend::Show(const Screen& shown) {
  ConvertScreen(shown, rgb_.data());
  Check(SDL_UpdateTexture(screen_, nullptr, rgb_.data(), kScreenWidth * 4),
        "cannot draw in the window");
  Draw();
  pacing_.Shown();
}

void WindowBackend::Draw() {
  int width = 0, height = 0;
  Check(SDL_GetRendererOutputSize(renderer_, &width, &height), "cannot draw in the window");
  const Rect box = LetterboxRect({width, height}, aspect_);
  SDL_Texture* source = screen_;
  if (can_prescale_) {
    const Size size = PrescaledSize({box.width, box.height}, texture_limit_);
    if (prescaled_ == nullptr || !(size == prescaled_size_)) {
      if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
      prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET,
                                     size.width, size.height);
      if (prescaled_ == nullptr) Fail("cannot draw in the window");
      Check(SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear), "cannot draw in the window");
      prescaled_size_ = size;
    }
    Check(SDL_SetRenderTarget(renderer_, prescaled_), "cannot draw in the window");
    Check(SDL_RenderCopy(renderer_, screen_, nullptr, nullptr), "cannot draw in the window");
    Check(SDL_SetRenderTarget(renderer_, nullptr), "cannot draw in the window");
    source = prescaled_;
  }
  const SDL_Rect destination{box.x, box.y, box.width, box.height};
  Check(SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255), "cannot draw in the window");
  Check(SDL_RenderClear(renderer_), "cannot draw in the window");
  Check(SDL_RenderCopy(renderer_, source, nullptr, &destination), "cannot draw in the window");
  SDL_RenderPresent(renderer_);
}

void WindowBackend::HandleEvents(const Screen& shown, Keyboard& keys) {
  bool paused = false;
  if (RecordingNow() != recording_in_title_) SetPausedTitle(false);  // a recording failed
  SDL_Event event;
  for (;;) {
    if (paused) {
      if (SignalPending()) break;  // the machine acts on it once this returns
      if (SDL_WaitEventTimeout(&event, kPausePollMs) == 0) continue;
    } else if (SDL_PollEvent(&event) == 0) {
      break;
    }
    const Input input = InterpretEvent(event);
    switch (input.action) {
      case InputAction::kKey:
        if (paused) {
          paused = false;  // the key that ends a pause is not handed on, as on a PC
          SetPausedTitle(false);
        } else {
          keys.Push(input.key);  // a full buffer drops it, as the PC did
        }
        break;
      case InputAction::kBreak:
        keys.RequestBreak();
        if (paused) SetPausedTitle(false);
        paused = false;
        break;
      case InputAction::kPause:
        // Pause halts the machine, and Pause again lets it go on like any other key.
        if (!paused) Show(shown);  // the picture of this very moment stays on the screen
        paused = !paused;
        SetPausedTitle(paused);
        break;
      case InputAction::kToggleFullscreen:
        ToggleFullscreen();
        break;
      case InputAction::kScreenshot:
        SaveScreenshot(shown);
        break;
      case InputAction::kRecord:
        ToggleRecording();
        SetPausedTitle(paused);
        break;
      case InputAction::kRedraw:
        Draw();
        break;
      case InputAction::kRecreateTextures:
        CreateTextures();
        Draw();
        break;
      case InputAction::kNone:
        break;
    }
  }
  if (paused) SetPausedTitle(false);
}

void WindowBackend::SetPausedTitle(bool paused) {
  recording_in_title_ = RecordingNow();
  SDL_SetWindowTitle(window_, recording_in_title_
                                  ? (paused ? kPausedRecordingTitle : kRecordingTitle)
                                  : (paused ? kPausedTitle : kTitle));
}

void WindowBackend::ToggleFullscreen() {
  const bool full = !fullscreen_;
  if (SDL_SetWindowFullscreen(window_, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    std::fprintf(stderr, "ziduriz: cannot switch full screen %s: %s\n", full ? "on" : "off",
                 SDL_GetError());
    return;
  }
  fullscreen_ = full;
  SDL_ShowCursor(full ? SDL_DISABLE : SDL_ENABLE);
  Draw();
}

void WindowBackend::SaveScreenshot(const Screen& shown) {
  const std::string base = ScreenshotBase();
  const std::string indexed = base + ".png";
  const std::string sharp = base + "-4x3.png";
  OutputSet outputs(false);
  Failure failure = outputs.Claim(indexed);
  if (!failure.failed()) failure = outputs.Claim(sharp);
  if (!failure.failed()) {
    const std::string reason = WriteIndexedPng(outputs.Descriptor(indexed), kScreenWidth,
                                               kScreenHeight, shown.pixels, shown.colours);
    if (!reason.empty()) failure = {kExitIoError, "cannot write '" + indexed + "': " + reason};
  }
  if (!failure.failed()) {
    std::vector<uint32_t> rgb(kScreenPixels);
    std::vector<uint32_t> copy(std::size_t{kScreenPixels} * kSharpCopyScaleX * kSharpCopyScaleY);
    ConvertScreen(shown, rgb.data());
    ScaleNearest(rgb.data(), kScreenWidth, kScreenHeight, kSharpCopyScaleX, kSharpCopyScaleY,
                 copy.data());
    const std::string reason =
        WriteRgbPng(outputs.Descriptor(sharp), kScreenWidth * kSharpCopyScaleX,
                    kScreenHeight * kSharpCopyScaleY, copy.data());
    if (!reason.empty()) failure = {kExitIoError, "cannot write '" + sharp + "': " + reason};
  }
  if (!failure.failed()) failure = outputs.Commit();
  if (!failure.failed()) {
    std::fprintf(stderr, "ziduriz: saved the screen as %s and %s\n", indexed.c_str(),
                 sharp.c_str());
  } else {
    std::fprintf(stderr, "ziduriz: no screenshot: %s\n", failure.line.c_str());
  }
}
