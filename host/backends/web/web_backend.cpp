#include "host/backends/web/web_backend.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include "host/present.h"

// The page's side (web_page_library.js, which hands the calls on to web/page.js). The two
// that wait suspend the program until the page lets it go on.
extern "C" {
void ziduriz_page_next_frame();
void ziduriz_page_sleep(double ms);
void ziduriz_page_present(const uint32_t* rgba, int width, int height);
void ziduriz_page_set_mode(int mode);
void ziduriz_page_paused(int paused);
void ziduriz_page_held(double pass);
void ziduriz_page_toggle_fullscreen();
void ziduriz_page_finish(int completed);
}

namespace {

// Passes with --speed max run for this long, then the browser draws the newest picture
// and takes its turn; a little under a 60 Hz frame, so that the frame is not missed.
constexpr double kMaxSpeedSliceMs = 12;
// However slow the passes, the browser gets its turn at least this often.
constexpr double kLongestTurnMs = 50;

WebBackend* listening_backend = nullptr;  // the one whose page events are listened to

EM_BOOL OnKeyDownEvent(int, const EmscriptenKeyboardEvent* event, void*) {
  if (listening_backend == nullptr) return EM_FALSE;
  const WebKeyEvent key{event->code,         event->key,         event->shiftKey != 0,
                        event->ctrlKey != 0, event->altKey != 0, event->metaKey != 0,
                        event->repeat != 0};
  return listening_backend->OnKeyDown(key) ? EM_TRUE : EM_FALSE;
}

EM_BOOL OnTouchStartEvent(int, const EmscriptenTouchEvent*, void*) {
  if (listening_backend != nullptr) listening_backend->OnTouch();
  return EM_TRUE;  // no mouse events made up after it, no double-tap zoom
}

}  // namespace

// The page leaves this run for a new one (a picture dropped): it lets go of the page's events
// and never resumes the program, so that nothing of it is left working.
extern "C" EMSCRIPTEN_KEEPALIVE void ziduriz_detach() {
  if (listening_backend != nullptr) listening_backend->StopListening();
}

int64_t PageClock::NowNs() {
  return static_cast<int64_t>(emscripten_get_now() * 1e6);
}

void PageClock::SleepUntilNs(int64_t deadline_ns) {
  const double ms = static_cast<double>(deadline_ns - NowNs()) / 1e6;
  if (ms > 0) ziduriz_page_sleep(ms);
}

WebBackend::WebBackend(const WebSettings& settings) : settings_(settings), rgba_(kScreenPixels) {
  if (!settings_.speed.OwnPace() && !settings_.speed.IsMax()) {
    pacer_.emplace(clock_, settings_.speed.PassesPerSecondOr(0));
  }
  listening_backend = this;
  listening_ = true;
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_FALSE, OnKeyDownEvent);
  emscripten_set_touchstart_callback("#screen", this, EM_FALSE, OnTouchStartEvent);
  last_turn_ms_ = emscripten_get_now();
}

WebBackend::~WebBackend() {
  StopListening();
}

void WebBackend::StopListening() {
  if (!listening_) return;
  listening_ = false;
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, nullptr);
  emscripten_set_touchstart_callback("#screen", nullptr, EM_FALSE, nullptr);
  if (listening_backend == this) listening_backend = nullptr;
}

bool WebBackend::OnKeyDown(const WebKeyEvent& event) {
  const WebInput input = InterpretWebKey(event);
  switch (input.action) {
    case WebAction::kNone:
      break;
    case WebAction::kToggleFullscreen:
      // Now, while the browser still counts the key press as the user's gesture.
      ziduriz_page_toggle_fullscreen();
      break;
    case WebAction::kKey:
    case WebAction::kBreak:
    case WebAction::kPause:
      pending_.push_back(input);
      break;
  }
  return !input.keep_default;
}

void WebBackend::OnTouch() {
  pending_.push_back({WebAction::kKey, Key{' ', 0x39}, false});
}

void WebBackend::SetMode(uint8_t mode) {
  ziduriz_page_set_mode(mode);
}

void WebBackend::Present(const Screen& shown) {
  if (!canvas_colours_valid_ || shown.colours_version != canvas_colours_version_) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t rgb = shown.colours[i];
      canvas_colours_[i] = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
    }
    canvas_colours_version_ = shown.colours_version;
    canvas_colours_valid_ = true;
  }
  // The same conversion every backend uses, through colours already in the canvas's order.
  ConvertScreen(Screen{shown.pixels, canvas_colours_.data(), shown.colours_version}, rgba_.data());
  ziduriz_page_present(rgba_.data(), kScreenWidth, kScreenHeight);
}

void WebBackend::NextFrame() {
  ziduriz_page_next_frame();
  last_turn_ms_ = emscripten_get_now();
}

void WebBackend::Wait(const Screen& shown, uint32_t ms, Keyboard& keys) {
  Present(shown);
  ziduriz_page_sleep(ms);
  last_turn_ms_ = emscripten_get_now();
  HandleInput(shown, keys);
}

void WebBackend::Pass(const Screen& shown, Keyboard& keys) {
  ++passes_;
  if (settings_.stop_at_pass != 0 && passes_ == settings_.stop_at_pass) {
    HoldAtStopPass(shown, keys);
    return;
  }
  const double now_ms = emscripten_get_now();
  if (settings_.speed.IsMax()) {
    if (now_ms - last_turn_ms_ >= kMaxSpeedSliceMs) {
      Present(shown);
      NextFrame();
    }
  } else if (pacer_) {
    Present(shown);
    pacer_->Pace();
    if (emscripten_get_now() - last_turn_ms_ >= kLongestTurnMs) NextFrame();
  } else {
    Present(shown);
    NextFrame();
  }
  HandleInput(shown, keys);
}

// Keys go into the buffer; Pause halts the machine as in the window (host/pause_key.h).
void WebBackend::HandleInput(const Screen& shown, Keyboard& keys) {
  for (;;) {
    while (!pending_.empty()) {
      const WebInput input = pending_.front();
      pending_.pop_front();
      PauseKey::Change change = PauseKey::Change::kNone;
      switch (input.action) {
        case WebAction::kKey:
          change = pause_.Key(input.key, keys);
          break;
        case WebAction::kBreak:
          change = pause_.Break(keys);
          break;
        case WebAction::kPause:
          change = pause_.Pause();
          if (change == PauseKey::Change::kBegan) Present(shown);  // this very moment stays
          break;
        case WebAction::kNone:
        case WebAction::kToggleFullscreen:
          break;
      }
      if (change != PauseKey::Change::kNone) ziduriz_page_paused(pause_.Paused() ? 1 : 0);
    }
    if (!pause_.Paused()) return;
    NextFrame();
  }
}

void WebBackend::HoldAtStopPass(const Screen& shown, Keyboard& keys) {
  Present(shown);
  ziduriz_page_held(static_cast<double>(passes_));
  for (;;) {
    NextFrame();
    for (const WebInput& input : pending_) {
      if (input.action == WebAction::kBreak) {
        pending_.clear();
        keys.RequestBreak();
        return;
      }
    }
    pending_.clear();  // the machine stands still: nothing else reaches it
  }
}

int WebBackend::Finish(RunEnd end) {
  StopListening();
  ziduriz_page_finish(end == RunEnd::kNormal ? 1 : 0);
  return 0;
}
