#include "host/backends/window/window_pacing.h"

WindowPacing::WindowPacing(Clock& clock, Speed speed) : clock_(clock), speed_(speed) {
  // At max the pacer's rate is 0, which never holds the machine.
  if (!speed_.OwnPace()) pass_pacer_.emplace(clock_, speed_.PassesPerSecondOr(0));
}

void WindowPacing::SetRefreshRate(int refresh_hz) {
  refresh_hz_ = refresh_hz > 0 ? refresh_hz : 60;
  refresh_ns_ = 1'000'000'000 / refresh_hz_;
  if (refresh_pacer_) refresh_pacer_.emplace(clock_, static_cast<uint32_t>(refresh_hz_));
  if (hidden_pacer_) hidden_pacer_.emplace(clock_, static_cast<uint32_t>(refresh_hz_));
}

void WindowPacing::PresentsWithoutWaiting() {
  if (WantsVsync() && !refresh_pacer_) {
    refresh_pacer_.emplace(clock_, static_cast<uint32_t>(refresh_hz_));
  }
}

void WindowPacing::SetHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  // With a pacer of its own (--speed, or no vsync) the machine keeps its pace already.
  if (hidden && WantsVsync() && !refresh_pacer_) {
    hidden_pacer_.emplace(clock_, static_cast<uint32_t>(refresh_hz_));
  } else {
    hidden_pacer_.reset();
  }
  check_count_ = 0;  // whether the vsync waits is found out again from the next picture
}

bool WindowPacing::ShowThisPass() const {
  if (hidden_) return false;
  if (WantsVsync() || !any_shown_) return true;
  // A quarter of a refresh early still counts, so that passes that come exactly once a
  // refresh are all shown despite the jitter of sleeping.
  return clock_.NowNs() >= next_show_ns_ - refresh_ns_ / 4;
}

void WindowPacing::Shown() {
  const int64_t now = clock_.NowNs();
  if (!WantsVsync()) {
    // Refreshes are counted on a grid, so that the pictures shown are spread evenly; after
    // a long stop (a wait, a pause) the grid starts again from now.
    if (!any_shown_ || now - next_show_ns_ > refresh_ns_) next_show_ns_ = now;
    next_show_ns_ += refresh_ns_;
  } else if (!refresh_pacer_) {
    if (check_count_ == 0) check_start_ns_ = now;
    if (++check_count_ > kVsyncCheckPictures) {
      if (now - check_start_ns_ < kVsyncCheckPictures * refresh_ns_ * 3 / 4) {
        refresh_pacer_.emplace(clock_, static_cast<uint32_t>(refresh_hz_));
      }
      check_start_ns_ = now;
      check_count_ = 1;
    }
  }
  any_shown_ = true;
}

void WindowPacing::EndPass() {
  if (pass_pacer_) pass_pacer_->Pace();
  if (refresh_pacer_) refresh_pacer_->Pace();
  if (hidden_pacer_) hidden_pacer_->Pace();
}
