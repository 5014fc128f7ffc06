// How fast the emulated machine runs in the window, and which of its pictures are shown.
//
// By default the display's refresh paces it: every pass's picture is presented, and the
// renderer's wait for the refresh (vsync) holds the machine to one pass a refresh. Some
// drivers do not really wait (a virtual X server, some compositors); when 16 pictures in
// a row come faster than three quarters of the refresh, the pacer holds the machine to
// the refresh rate itself. With --speed N (or max) the machine runs at N passes a second
// (or as fast as it can) and the newest picture is shown once a refresh.
//
// A window that presents without waiting for the refresh (drawn into its window surface,
// which has no vsync) is held to the refresh rate by the clock from the first pass on. A
// hidden or minimised window presents nothing: the clock then keeps the refresh rate (or
// --speed its own), and no picture is shown until it is visible again.
//
// Usage, once a pass: if (ShowThisPass()) { present; Shown(); } EndPass(); and Shown()
// after each picture presented at a wait. Nothing here fails.
#ifndef ZIDURIZ_HOST_BACKENDS_WINDOW_PACING_H
#define ZIDURIZ_HOST_BACKENDS_WINDOW_PACING_H

#include <cstdint>
#include <optional>

#include "host/clock.h"
#include "host/speed.h"

class WindowPacing {
 public:
  // At its own pace, the machine makes one pass a display refresh.
  WindowPacing(Clock& clock, Speed speed);

  // The display's refresh rate; 0 or less when unknown (60 is assumed then).
  void SetRefreshRate(int refresh_hz);

  // Whether the renderer is to wait for the refresh when it presents.
  bool WantsVsync() const { return speed_.OwnPace(); }
  // Whether the vsync was found not to wait, so that this pacer keeps the rate instead.
  bool PacesRefreshItself() const { return refresh_pacer_.has_value(); }

  void PresentsWithoutWaiting();
  void SetHidden(bool hidden);
  bool Hidden() const { return hidden_; }

  bool ShowThisPass() const;
  void Shown();
  void EndPass();

 private:
  static constexpr int kVsyncCheckPictures = 16;

  Clock& clock_;
  Speed speed_;
  int refresh_hz_ = 60;
  int64_t refresh_ns_ = 1'000'000'000 / 60;
  std::optional<Pacer> pass_pacer_;     // --speed N (or max)
  std::optional<Pacer> refresh_pacer_;  // a vsync that does not wait, or no vsync
  std::optional<Pacer> hidden_pacer_;   // the refresh rate while nothing is presented
  bool hidden_ = false;
  bool any_shown_ = false;
  int64_t next_show_ns_ = 0;  // with --speed: when the next refresh is due
  int64_t check_start_ns_ = 0;
  int check_count_ = 0;
};

#endif  // ZIDURIZ_HOST_BACKENDS_WINDOW_PACING_H
