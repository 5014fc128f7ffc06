#include "host/backends/window/window.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/backends/window/window_input.h"
#include "host/backends/window/window_x11.h"
#include "host/pause_key.h"
#include "host/present.h"
#include "toolbox/errors.h"
#include "toolbox/output.h"
#include "toolbox/png/png_writer.h"
#include "toolbox/signals.h"

namespace {

constexpr char kTitle[] = "ziduriz";
constexpr char kPausedTitle[] = "ziduriz (paused)";
constexpr char kRecordingTitle[] = "ziduriz (recording)";
constexpr char kPausedRecordingTitle[] = "ziduriz (paused, recording)";
// How often a paused machine looks for events and signals. Not SDL_WaitEventTimeout: its
// wake-up goes to the window through a second display connection of SDL's, and for a
// window another program destroyed that earns an X error at SDL_Quit, when Xlib's own
// handler is back, which ends the process.
constexpr int kPauseStepMs = 10;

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

// The renderer draws on the CPU: SDL's own software renderer, or OpenGL done by one of
// Mesa's software rasterisers (as under Xvfb, over remote X, or without a GPU driver).
// SDL calls those accelerated too, so only the OpenGL renderer's name tells. Asked of a
// renderer just made, while its context is current.
bool DrawsInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
  if (std::string_view(info.name) == "software") return true;
  if (SDL_GL_GetCurrentContext() == nullptr) return false;
  using GetString = const unsigned char* (*)(unsigned);
  constexpr unsigned kGlRenderer = 0x1F01;
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get_string != nullptr ? get_string(kGlRenderer) : nullptr;
  if (name == nullptr) return false;
  const std::string_view renderer_name(reinterpret_cast<const char*>(name));
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (renderer_name.find(software) != std::string_view::npos) return true;
  }
  return false;
}

// "ziduriz-YYYYMMDD-HHMMSS" in the current folder, with "-2", "-3", ... after it when
// screenshots of that second are there already.
std::string ScreenshotBase() {
  return FreeStampedName(kTitle, {".png", "-4x3.png"});
}

// A lost display connection, met inside an Xlib call that must not be returned to: the
// machine ends at once, a recording's temporary removed.
[[noreturn]] void EndConnectionLost() {
  EndNow(kExitUnavailable, "ziduriz: the display connection was lost\n");
}

// A screensaver's display going away is its normal end.
[[noreturn]] void EndQuietly() {
  EndNow(0, nullptr);
}

std::string WindowName(unsigned long window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", window);
  return text;
}

}  // namespace

WindowBackend::WindowBackend(const WindowSetup& setup, Clock& clock)
    : aspect_(setup.aspect),
      scale_(setup.scale),
      fullscreen_(setup.fullscreen),
      target_(setup.target),
      window_id_(setup.window_id),
      present_(setup.present),
      clock_(clock),
      pacing_(clock_, setup.speed),
      rgb_(kScreenPixels),
      make_recorder_(setup.make_recorder) {
  // SIGINT and SIGTERM are the host's: SDL would turn them into a closed window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A window surface, where one is drawn into, goes to the display server as shared memory
  // (X11's MIT-SHM), not through an OpenGL renderer that SDL would make for it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Only drivers that show something: without a display SDL would settle for one that
  // shows nothing, a window nobody sees and no key can end. The servers the environment
  // names come first; SDL_VIDEODRIVER, when set, still decides. A given window is an X one.
  std::string drivers;
  std::string where;
  if (Named("DISPLAY")) {
    drivers = "x11";
    where = std::string(" on DISPLAY ") + std::getenv("DISPLAY");
  }
  if (Foreign()) {
    if (drivers.empty()) {
      throw BackendError("cannot draw into an X window: DISPLAY is not set", kExitUnavailable);
    }
  } else if (Named("WAYLAND_DISPLAY")) {
    drivers += drivers.empty() ? "wayland" : ",wayland";
    where += std::string(where.empty() ? " on" : " or") + " WAYLAND_DISPLAY " +
             std::getenv("WAYLAND_DISPLAY");
  }
  if (drivers.empty()) {
    drivers = "x11,wayland,kmsdrm";
    where = " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  // Before SDL's start, which can meet a connection breaking already.
  WatchConnection(Foreign() ? EndQuietly : EndConnectionLost);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    const std::string reason = SDL_GetError();
    SDL_Quit();  // whatever the failed start set up
    throw BackendError("cannot show a window" + where + ": " + reason, kExitUnavailable);
  }
  video_ready_ = true;
  if (Foreign()) {
    if (std::string_view(SDL_GetCurrentVideoDriver()) != "x11") {
      ShutDown();
      throw BackendError("cannot draw into an X window: the display is not an X one",
                         kExitUnavailable);
    }
    unsigned shown_children = 0;
    const unsigned long found =
        FindForeignWindow(target_ == WindowTarget::kRoot ? 0 : window_id_, shown_children);
    if (found == 0) {
      ShutDown();
      const std::string window =
          target_ == WindowTarget::kRoot ? "root window" : "window " + WindowName(window_id_);
      throw BackendError("there is no " + window + where, kExitUnavailable);
    }
    // Another program's window with windows of its own over it (a toolkit's top level, such
    // as xterm's) is drawn into as asked: its children are that program's to draw, and it
    // may take them away. Nothing would be seen meanwhile, and the user is told why.
    if (target_ == WindowTarget::kGiven && shown_children > 0) {
      std::fprintf(stderr,
                   "ziduriz: window %s has %u window%s of its own shown over it, which hide%s "
                   "the demonstration drawn into it\n",
                   WindowName(window_id_).c_str(), shown_children, shown_children == 1 ? "" : "s",
                   shown_children == 1 ? "s" : "");
    }
    window_id_ = found;
    // The screensaver's owner stops it with SIGTERM.
    EndQuietlyOnTerminate();
  }
}

WindowBackend::~WindowBackend() {
  ShutDown();
}

void WindowBackend::OpenWindow() {
  if (Foreign()) {
    WatchWindowId(window_id_);  // an error for it, should it be gone already, is no crash
    window_ = SDL_CreateWindowFrom(reinterpret_cast<const void*>(window_id_));
    if (window_ == nullptr || !WatchWindow(window_, true)) Fail("cannot draw into the window");
  } else {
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
    WatchWindow(window_, false);
    const Size base = AspectBase(aspect_);
    SDL_SetWindowMinimumSize(window_, base.width, base.height);
  }

  if (present_ == PresentPath::kSurface) {
    if (!UseSurface()) Fail("cannot draw in the window's surface");
  } else {
    CreateRenderer();
    // Drawn on the CPU either way: into the window surface is several times cheaper.
    if (present_ == PresentPath::kAutomatic && DrawsInSoftware(renderer_)) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
      if (!UseSurface()) CreateRenderer();
    }
  }
  if (renderer_ != nullptr) {
    SDL_RendererInfo info{};
    Check(SDL_GetRendererInfo(renderer_, &info), "cannot draw in the window");
    can_prescale_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    texture_limit_ = {info.max_texture_width, info.max_texture_height};
    CreateTextures();
  }

  SDL_DisplayMode display{};
  const int display_index = SDL_GetWindowDisplayIndex(window_);
  if (display_index >= 0 && SDL_GetCurrentDisplayMode(display_index, &display) == 0) {
    pacing_.SetRefreshRate(display.refresh_rate);
  }
  if (surface_path_) pacing_.PresentsWithoutWaiting();
  if (Foreign()) {
    const bool hidden = (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) != 0;
    pacing_.SetHidden(hidden);
    return;
  }
  SDL_StopTextInput();  // keys are read as key presses; no input method is wanted
  SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
  SDL_ShowWindow(window_);
}

void WindowBackend::CreateRenderer() {
  const Uint32 vsync = pacing_.WantsVsync() ? SDL_RENDERER_PRESENTVSYNC : 0;
  renderer_ = SDL_CreateRenderer(window_, -1, vsync | SDL_RENDERER_TARGETTEXTURE);
  // Without target textures the picture is still shown, with nearest-neighbour only.
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, vsync);
  if (renderer_ == nullptr) Fail("cannot draw in the window");
  // Making an OpenGL renderer may have put a new X window under the window.
  WatchWindow(window_, Foreign());
}

// The window surface, in a layout the picture is in already (0x00RRGGBB); false in any other
// or when there is none (Wayland has no native one).
bool WindowBackend::UseSurface() {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  const bool usable = surface != nullptr && surface->format->BytesPerPixel == 4 &&
                      (surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                       surface->format->format == SDL_PIXELFORMAT_ARGB8888);
  if (!usable) return false;
  // A 32-bit window's fourth byte is its alpha (a compositing desktop shows it): opaque.
  surface_alpha_ = surface->format->format == SDL_PIXELFORMAT_ARGB8888 ? 0xFF000000 : 0;
  surface_path_ = true;
  surface_size_ = {};
  return true;
}

void WindowBackend::CreateTextures() {
  if (renderer_ == nullptr) return;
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
  if (window_ == nullptr) return;
  // SDL sees the window unmapped, so that it does not hide it and wait for that for ever.
  if (WatchedWindowDestroyed()) SDL_PumpEvents();
  if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
  if (screen_ != nullptr) SDL_DestroyTexture(screen_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);  // a given window is left as it is
  SyncClosedWindow();
  prescaled_ = screen_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  surface_path_ = false;
}

void WindowBackend::ShutDown() {
  CloseWindow();
  if (video_ready_) {
    ForgetDisplay();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    video_ready_ = false;
  }
}

void WindowBackend::SetMode(uint8_t mode) {
  if (mode != kGraphicsMode) CloseWindow();
  if (recorder_) recorder_->SetMode(mode);
}

void WindowBackend::Wait(const Screen& shown, uint32_t ms, Keyboard& keys) {
  const int64_t deadline_ns = clock_.NowNs() + int64_t{ms} * 1'000'000;
  if (window_ == nullptr) OpenWindow();
  Show(shown);
  clock_.SleepUntilNs(deadline_ns);
  HandleEvents(shown, keys);
  if (recorder_) recorder_->Wait(shown, ms, keys);
}

void WindowBackend::Pass(const Screen& shown, Keyboard& keys) {
  if (window_ == nullptr) OpenWindow();
  if (pacing_.ShowThisPass()) Show(shown);
  pacing_.EndPass();
  // After the pacing, so that a key pressed while the pass was held is seen at this poll.
  HandleEvents(shown, keys);
  if (recorder_) recorder_->Pass(shown, keys);
}

int WindowBackend::Finish(RunEnd end) {
  ShutDown();
  return recorder_ ? recorder_->Finish(end) : 0;
}

bool WindowBackend::Visible() const {
  return !pacing_.Hidden() && !WatchedWindowDestroyed();
}

void WindowBackend::Show(const Screen& shown) {
  ConvertScreen(shown, rgb_.data());  // also while hidden: shown again, it is the newest
  if (surface_alpha_ != 0) {
    for (uint32_t& pixel : rgb_) pixel |= surface_alpha_;
  }
  if (!Visible()) return;
  if (surface_path_) {
    DrawSurface(false);
  } else {
    Check(SDL_UpdateTexture(screen_, nullptr, rgb_.data(), kScreenWidth * 4),
          "cannot draw in the window");
    DrawRenderer();
  }
  pacing_.Shown();
}

void WindowBackend::Draw() {
  if (!Visible()) return;
  if (surface_path_) {
    DrawSurface(true);  // whatever covered the window took the bars too
  } else {
    DrawRenderer();
  }
}

void WindowBackend::DrawSurface(bool whole) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);  // made again after a resize
  if (surface == nullptr) Fail("cannot draw in the window");
  const Size size{surface->w, surface->h};
  const Rect box = LetterboxRect(size, aspect_);
  if (!(size == surface_size_)) {
    surface_size_ = size;
    scaler_.Resize({box.width, box.height});
    whole = true;
  }
  if (whole) Check(SDL_FillRect(surface, nullptr, surface_alpha_), "cannot draw in the window");
  uint8_t* corner = static_cast<uint8_t*>(surface->pixels) +
                    static_cast<std::ptrdiff_t>(box.y) * surface->pitch +
                    static_cast<std::ptrdiff_t>(box.x) * 4;
  scaler_.Scale(rgb_.data(), corner, surface->pitch);
  if (whole) {
    Check(SDL_UpdateWindowSurface(window_), "cannot draw in the window");
  } else {
    const SDL_Rect rect{box.x, box.y, box.width, box.height};  // the bars are there already
    Check(SDL_UpdateWindowSurfaceRects(window_, &rect, 1), "cannot draw in the window");
  }
}

void WindowBackend::DrawRenderer() {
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

// Unmapped (hidden, or minimised by a window manager) and mapped again. Shown again, the
// window is drawn whole at once (the EXPOSED that comes with it is a redraw).
void WindowBackend::NoteVisibility(const SDL_Event& event) {
  if (event.type != SDL_WINDOWEVENT) return;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
      pacing_.SetHidden(true);
      break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_EXPOSED:
      pacing_.SetHidden(false);
      break;
    default:
      break;
  }
}

void WindowBackend::HandleEvents(const Screen& shown, Keyboard& keys) {
  PauseKey pause;
  if (Recording() != recording_in_title_) SetPausedTitle(false);  // a recording failed
  SDL_Event event;
  for (;;) {
    if (WatchedWindowDestroyed()) {
      OnWindowDestroyed(keys);
      return;
    }
    if (pause.Paused()) {
      if (SignalPending()) break;  // the machine acts on it once this returns
      if (SDL_PollEvent(&event) == 0) {
        SDL_Delay(kPauseStepMs);
        continue;
      }
    } else if (SDL_PollEvent(&event) == 0) {
      break;
    }
    if (NoteDestroyed(event)) continue;  // acted on at the top
    NoteVisibility(event);
    Input input = InterpretEvent(event);
    // A given window's keys are its owner's; only its need to be drawn again counts.
    if (Foreign() && input.action != InputAction::kRedraw &&
        input.action != InputAction::kRecreateTextures) {
      input = {};
    }
    PauseKey::Change change = PauseKey::Change::kNone;
    switch (input.action) {
      case InputAction::kKey:
        change = pause.Key(input.key, keys);
        break;
      case InputAction::kBreak:
        change = pause.Break(keys);
        break;
      case InputAction::kPause:
        change = pause.Pause();
        if (change == PauseKey::Change::kBegan) Show(shown);  // this very moment stays shown
        break;
      case InputAction::kToggleFullscreen:
        ToggleFullscreen();
        break;
      case InputAction::kScreenshot:
        SaveScreenshot(shown);
        break;
      case InputAction::kRecord:
        ToggleRecording();
        SetPausedTitle(pause.Paused());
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
    if (change != PauseKey::Change::kNone) SetPausedTitle(pause.Paused());
  }
  if (pause.Paused()) SetPausedTitle(false);
}

// Another program destroyed the window. A window of its own: as good as closed, the break
// key. A given one: the screensaver's owner is done with it.
void WindowBackend::OnWindowDestroyed(Keyboard& keys) {
  if (Foreign()) EndQuietly();
  keys.RequestBreak();
}

void WindowBackend::SetPausedTitle(bool paused) {
  recording_in_title_ = Recording();
  SDL_SetWindowTitle(window_, recording_in_title_
                                  ? (paused ? kPausedRecordingTitle : kRecordingTitle)
                                  : (paused ? kPausedTitle : kTitle));
}

void WindowBackend::ToggleRecording() {
  if (!recorder_) {
    if (!make_recorder_) {
      std::fputs("ziduriz: this run cannot record what it shows\n", stderr);
      return;
    }
    try {
      recorder_ = make_recorder_();
    } catch (const BackendError& error) {
      std::fprintf(stderr, "ziduriz: cannot record: %s\n", error.what());
      return;
    }
  }
  recorder_->Toggle();
}

bool WindowBackend::Recording() const {
  return recorder_ && recorder_->Active();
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
    if (!reason.empty())
      failure = {kExitIoError, "cannot write " + Quoted(indexed) + ": " + reason};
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
    if (!reason.empty()) failure = {kExitIoError, "cannot write " + Quoted(sharp) + ": " + reason};
  }
  if (!failure.failed()) failure = outputs.Commit();
  if (!failure.failed()) {
    std::fprintf(stderr, "ziduriz: saved the screen as %s and %s\n", Quoted(indexed).c_str(),
                 Quoted(sharp).c_str());
  } else {
    std::fprintf(stderr, "ziduriz: no screenshot: %s\n", failure.line.c_str());
  }
}
