/*
 * Turns the screens handed to Wait and Pass into GIF frames through giflib, keeping one picture
 * back because its length is known only when a different one arrives. Capture compares each new
 * screen with the pending picture; on a change FlushPending works out the delay from the virtual
 * clock and WriteFrame emits the part that differs from the canvas. giflib's output comes back
 * through WriteBytes into a buffer, which FlushWritten passes to the output. The first failure is
 * latched in `failed_`, stops further frames and is reported by Finish, which also closes and
 * commits the file.
 */
#include "host/backends/recorder/recorder.h"

#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/backends/recorder/gif_lzw.h"
#include "host/present.h"

namespace {

// GifErrorString gives null for a code it does not know, 0 included, and a std::string must not be
// built from null.
std::string GifReason(int error) {
  const char* text = GifErrorString(error);
  return text != nullptr ? text : "unknown GIF error";
}

// Bytes are gathered into writes of this size rather than giflib's short blocks.
constexpr std::size_t kWriteBytes = 1 << 16;

}  // namespace

// The three unit sizes keep time in whole numbers at every pass rate. At 50 passes per second a
// millisecond is 50 units, a centisecond 500 and a pass 1000, so a pass lasts exactly 2 cs.
Recorder::Recorder(const RecordingSetup& setup)
    : path_(setup.path),
      output_(setup.replace, setup.inputs),
      units_per_pass_(1000),
      units_per_ms_(setup.passes_per_second),
      units_per_cs_(uint64_t{setup.passes_per_second} * 10),
      pending_pixels_(kScreenPixels),
      pending_colours_(256),
      pending_rgb_(kScreenPixels),
      candidate_rgb_(kScreenPixels),
      canvas_(kScreenPixels),
      rectangle_(kScreenPixels) {
  if (const Failure failure = output_.Claim(path_); failure.failed()) {
    throw BackendError(failure.line, failure.status);
  }
  // giflib hands its bytes to WriteBytes; the output's descriptor stays the output's.
  int error = 0;
  gif_ = EGifOpen(this, WriteBytes, &error);
  if (gif_ == nullptr) {
    // The destructor does not run when a constructor throws, so the claimed output is given up
    // here.
    output_.Discard();
    throw BackendError("cannot create the recording '" + path_ + "': " + GifReason(error),
                       kExitCantCreate);
  }
  // The loop and delay extensions belong to GIF89a, and the version must be set before the screen
  // descriptor, which writes it out.
  EGifSetGifVersion(gif_, true);
  static const unsigned char kLoopForever[3] = {1, 0, 0};
  if (EGifPutScreenDesc(gif_, kScreenWidth, kScreenHeight, 8, 0, nullptr) == GIF_ERROR ||
      EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif_, 3, kLoopForever) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
    // Unlike the refusals above, this does not throw: the failure is latched and Finish reports
    // it.
    Fail("cannot write the recording");
  }
}

Recorder::~Recorder() {
  Discard();
}

void Recorder::Fail(const std::string& what) {
  // The first reason wins: when FlushWritten has already recorded why the output failed, giflib's
  // error that follows does not replace it.
  if (failed_) return;
  failed_ = true;
  failure_ = what + " '" + path_ + "': " + GifReason(gif_ != nullptr ? gif_->Error : 0);
}

int Recorder::WriteBytes(GifFileType* gif, const GifByteType* bytes, int size) {
  auto* recorder = static_cast<Recorder*>(gif->UserData);
  recorder->written_.insert(recorder->written_.end(), bytes, bytes + size);
  // Returning fewer bytes than asked makes the giflib call in progress fail, which is how an
  // output error reaches WriteFrame.
  if (recorder->written_.size() >= kWriteBytes && !recorder->FlushWritten()) return 0;
  return size;
}

bool Recorder::FlushWritten() {
  if (failed_) return false;
  const Failure failure = output_.Write(path_, written_.data(), written_.size());
  written_.clear();
  if (!failure.failed()) return true;
  // This line says more than giflib's own, which follows from it.
  failed_ = true;
  failure_ = failure.line;
  return false;
}

void Recorder::Discard() {
  if (gif_ != nullptr) {
    int error = 0;
    // Closing still sends the GIF's last bytes through WriteBytes, so it comes before the output
    // is discarded.
    EGifCloseFile(gif_, &error);
    gif_ = nullptr;
  }
  output_.Discard();
}

void Recorder::SetMode(uint8_t mode) {
  if (mode == kGraphicsMode) return;
  // The text screen is not recorded: the last picture ends here.
  FlushPending();
  // Nothing sets this back to true, so a later return to graphics mode adds no pictures.
  taking_ = false;
}

void Recorder::Wait(const Screen& shown, uint32_t ms, Keyboard&) {
  // Capture must come before the clock moves: FlushPending takes `now_` as the moment the previous
  // picture ended.
  Capture(shown);
  now_ += ms * units_per_ms_;
}

void Recorder::Pass(const Screen& shown, Keyboard&) {
  Capture(shown);
  now_ += units_per_pass_;
}

void Recorder::Capture(const Screen& shown) {
  if (!taking_ || failed_) return;
  ConvertScreen(shown, candidate_rgb_.data());
  // Colours are compared, not indices, so a palette change that alters nothing visible does not
  // start a new frame.
  if (has_pending_ && candidate_rgb_ == pending_rgb_) return;  // the same picture goes on
  FlushPending();
  std::copy(shown.pixels, shown.pixels + kScreenPixels, pending_pixels_.begin());
  std::copy(shown.colours, shown.colours + 256, pending_colours_.begin());
  pending_rgb_.swap(candidate_rgb_);
  has_pending_ = true;
}

void Recorder::FlushPending() {
  if (!has_pending_) return;
  has_pending_ = false;
  // Delays are cut on a centisecond grid of the virtual clock, so rounding never drifts.
  const uint64_t end_cs = (now_ + units_per_cs_ / 2) / units_per_cs_;
  // `written_until_cs_` stays where it is, so the time of a picture dropped here goes to the next
  // one written. At 70 passes per second (700 units a centisecond) passes ending at 1000, 2000 and
  // 3000 units round to 1, 3 and 4 cs.
  if (end_cs <= written_until_cs_) return;  // shorter than the GIF can show
  uint64_t delay = end_cs - written_until_cs_;
  while (delay > 0 && !failed_) {
    // A GIF delay has 16 bits. 70000 cs becomes frames of 65535 and 4465 cs; the second finds the
    // canvas unchanged and covers one pixel.
    const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(delay, 65535));
    WriteFrame(part);
    delay -= part;
  }
  written_until_cs_ = end_cs;
}

void Recorder::WriteFrame(uint32_t delay_cs) {
  // The rectangle of pixels whose colour differs from what the viewer shows already.
  int left = kScreenWidth, right = -1, top = kScreenHeight, bottom = -1;
  for (int y = 0; y < kScreenHeight; ++y) {
    const uint32_t* now = &pending_rgb_[static_cast<std::size_t>(y) * kScreenWidth];
    const uint32_t* before = &canvas_[static_cast<std::size_t>(y) * kScreenWidth];
    int x0 = 0;
    while (x0 < kScreenWidth && now[x0] == before[x0]) ++x0;
    // The first frame is never skipped or narrowed: the canvas starts as zeros, which no viewer
    // has been shown yet.
    if (x0 == kScreenWidth && frames_written_ > 0) continue;
    int x1 = kScreenWidth - 1;
    while (x1 > x0 && now[x1] == before[x1]) --x1;
    if (frames_written_ == 0) x0 = 0, x1 = kScreenWidth - 1;
    left = std::min(left, x0);
    right = std::max(right, x1);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  if (right < 0) left = right = top = bottom = 0;  // nothing changed: one pixel carries the delay

  // The delay goes low byte first: 300 cs is stored as 44, then 1 (44 + 256).
  const unsigned char control[4] = {0x04,  // disposal: leave the frame in place; no transparency
                                    static_cast<unsigned char>(delay_cs & 0xFF),
                                    static_cast<unsigned char>(delay_cs >> 8), 0};
  GifColorType table[256];
  for (int i = 0; i < 256; ++i) {
    table[i].Red = static_cast<GifByteType>(pending_colours_[i] >> 16);
    table[i].Green = static_cast<GifByteType>(pending_colours_[i] >> 8);
    table[i].Blue = static_cast<GifByteType>(pending_colours_[i]);
  }
  ColorMapObject* map = GifMakeMapObject(256, table);
  const int width = right - left + 1, height = bottom - top + 1;
  bool ok = map != nullptr &&
            EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR &&
            EGifPutImageDesc(gif_, left, top, width, height, false, map) != GIF_ERROR;
  std::size_t rectangle_pixels = 0;
  for (int y = top; y <= bottom; ++y) {
    const std::size_t start =
        static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(left);
    std::copy_n(&pending_pixels_[start], width, &rectangle_[rectangle_pixels]);
    rectangle_pixels += static_cast<std::size_t>(width);
    // The canvas takes over the colours just drawn, so that the next frame is compared with what
    // the viewer then shows.
    std::copy_n(&pending_rgb_[start], width, &canvas_[start]);
  }
  if (ok) {
    // The same bytes EGifPutLine would write for these rows, several times faster.
    encoder_.Compress(rectangle_.data(), rectangle_pixels, blocks_);
    // Each block is a length byte followed by that many bytes, and a zero length ends the data;
    // the null call below writes that terminator to the file.
    for (const uint8_t* block = blocks_.data(); ok && *block != 0; block += *block + 1) {
      ok = EGifPutCodeNext(gif_, block) != GIF_ERROR;
    }
    ok = ok && EGifPutCodeNext(gif_, nullptr) != GIF_ERROR;
  }
  GifFreeMapObject(map);
  if (!ok) {
    Fail("cannot write the recording");
    return;
  }
  ++frames_written_;
}

bool Recorder::Finish(bool completed) {
  // With the GIF already closed or discarded there is nothing left to do, so a repeated call
  // succeeds.
  if (gif_ == nullptr) return true;
  if (!completed) {
    Discard();
    return true;
  }
  FlushPending();
  taking_ = false;
  if (frames_written_ == 0 && !failed_) {
    Discard();
    std::fprintf(stderr, "ziduriz: nothing was shown, so no recording was written to '%s'\n",
                 path_.c_str());
    return true;
  }
  int error = 0;
  // Closing adds the trailer to `written_`, so the last flush and the commit can only follow it.
  const bool closed = EGifCloseFile(gif_, &error) != GIF_ERROR;
  gif_ = nullptr;
  if (!closed && !failed_) {
    failed_ = true;
    failure_ = "cannot write the recording '" + path_ + "': " + GifReason(error);
  }
  if (!failed_ && FlushWritten()) {
    if (const Failure failure = output_.Commit(); failure.failed()) {
      failed_ = true;
      failure_ = failure.line;
    }
  }
  if (failed_) {
    output_.Discard();
    std::fprintf(stderr, "ziduriz: %s\n", failure_.c_str());
    return false;
  }
  return true;
}
