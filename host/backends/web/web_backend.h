// The web page: the emulated screen drawn into the page's canvas, keys and touches from
// the page, time from the browser. Built for the web only (cmake --preset web).
//
// The demonstration runs as it always does, a blocking loop; the backend hands the browser
// its turn in Wait and Pass, where the program is suspended (ASYNCIFY) until the page's
// promise resolves. By default a pass lasts one display refresh (the browser's animation
// frames, which stop while the page's tab is hidden, so the run pauses with it); with a
// speed of N the passes are held to N a second, and with speed 0 (--speed max) as many run
// as fit in a frame, showing the newest picture at each. Waits last their time in real
// time, and only end while the page is visible. Pause halts the machine as in the window,
// until Pause again or another key. At the pass `stop_at_pass` the picture is shown and
// the run is held there for good (the page's tests read the canvas then); only the break
// key ends it.
//
// The page: the module object's `zidurizPage` (see web/page.js) draws, waits and switches
// full screen; keys and touches come from emscripten's HTML5 events (web_keys.h). A page
// that leaves a run for a new one calls the module's _ziduriz_detach() and never lets the
// program go on.
// Nothing here fails: a page that cannot draw shows nothing.
#ifndef ZIDURIZ_HOST_BACKENDS_WEB_WEB_BACKEND_H
#define ZIDURIZ_HOST_BACKENDS_WEB_WEB_BACKEND_H

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "host/backend.h"
#include "host/backends/web/web_keys.h"
#include "host/clock.h"
#include "host/pause_key.h"
#include "host/speed.h"

struct WebSettings {
  Speed speed;                // at its own pace: one pass a display refresh
  uint64_t stop_at_pass = 0;  // 0: never held
};

// The browser's clock; sleeping hands the browser its turn until the time has come.
class PageClock final : public Clock {
 public:
  int64_t NowNs() override;
  void SleepUntilNs(int64_t deadline_ns) override;
};

class WebBackend final : public Backend {
 public:
  explicit WebBackend(const WebSettings& settings);
  ~WebBackend() override;
  WebBackend(const WebBackend&) = delete;
  WebBackend& operator=(const WebBackend&) = delete;

  void SetMode(uint8_t mode) override;
  void Wait(const Screen& shown, uint32_t ms, Keyboard& keys) override;
  void Pass(const Screen& shown, Keyboard& keys) override;
  int Finish(RunEnd end) override;

  // From the page's events, between the program's turns.
  bool OnKeyDown(const WebKeyEvent& event);  // true: the browser is to do nothing more with it
  void OnTouch();
  void StopListening();

 private:
  void Present(const Screen& shown);
  void NextFrame();
  void HandleInput(const Screen& shown, Keyboard& keys);
  void HoldAtStopPass(const Screen& shown, Keyboard& keys);

  WebSettings settings_;
  PageClock clock_;
  std::optional<Pacer> pacer_;  // --speed N
  uint64_t passes_ = 0;
  double last_turn_ms_ = 0;  // when the browser last had its turn
  PauseKey pause_;
  bool listening_ = false;
  std::deque<WebInput> pending_;  // keys, Pause and the break key, in the order they came
  std::array<uint32_t, 256> canvas_colours_{};  // R, G, B, 255 in memory order
  uint64_t canvas_colours_version_ = 0;
  bool canvas_colours_valid_ = false;
  std::vector<uint32_t> rgba_;
};

#endif  // ZIDURIZ_HOST_BACKENDS_WEB_WEB_BACKEND_H
