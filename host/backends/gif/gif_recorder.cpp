#include "host/backends/gif/gif_recorder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <thread>

#include "host/present.h"
#include "toolbox/errors.h"

namespace {

std::string GifReason(int error) {
  const char* text = GifErrorString(error);
  return text != nullptr ? text : "unknown GIF error";
}

// Bytes are gathered into writes of this size rather than giflib's short blocks.
constexpr std::size_t kWriteBytes = 1 << 16;
constexpr uint64_t kMinDelayCs = 2;  // browsers and most viewers show shorter ones as 10 cs
constexpr uint64_t kMaxDelayCs = 65535;

// Four threads made the LZW 3.3 times faster than one; more gain little, as the program's
// own thread (taking the pictures, finding the changed rectangles, writing) is then the
// slowest part.
constexpr uint32_t kMostCompressionThreads = 4;
constexpr std::size_t kMostWaitingBytes = std::size_t{256} << 20;

uint32_t ThreadsFor(uint32_t asked) {
  if (asked != 0) return asked;
  const unsigned cpus = std::thread::hardware_concurrency();
  return std::min<uint32_t>(cpus > 1 ? cpus - 1 : 0, kMostCompressionThreads);
}

// For each of `out` GIF columns (or rows), the one of `in` screen columns whose centre is
// nearest its own centre: a whole multiple repeats each column that many times.
std::vector<int> NearestMap(int in, int out) {
  std::vector<int> map(static_cast<std::size_t>(out));
  for (int o = 0; o < out; ++o) {
    map[static_cast<std::size_t>(o)] =
        static_cast<int>((2 * int64_t{o} + 1) * in / (2 * int64_t{out}));
  }
  return map;
}

// The first and last GIF column (or row) showing each screen column.
void Spans(const std::vector<int>& map, int in, std::vector<int>& first, std::vector<int>& last) {
  first.assign(static_cast<std::size_t>(in), -1);
  last.assign(static_cast<std::size_t>(in), -1);
  for (std::size_t o = 0; o < map.size(); ++o) {
    const auto screen = static_cast<std::size_t>(map[o]);
    if (first[screen] < 0) first[screen] = static_cast<int>(o);
    last[screen] = static_cast<int>(o);
  }
}

}  // namespace

std::string GifLibraryVersion() {
  return "giflib " + std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." +
         std::to_string(GIFLIB_RELEASE);
}

GifRecorder::GifRecorder(const RecordingSetup& setup)
    : path_(setup.path),
      output_(setup.replace, setup.inputs),
      clock_(setup.passes_per_second),
      units_per_cs_(clock_.UnitsPerSecond() / 100),
      width_(static_cast<int>(SizeOf(setup).width)),
      height_(static_cast<int>(SizeOf(setup).height)),
      candidate_rgb_(kScreenPixels),
      canvas_(kScreenPixels),
      compressor_(ThreadsFor(setup.threads)) {
  const RecordSize least = DefaultRecordSize(RecordFormat::kGif);
  if (width_ < static_cast<int>(least.width) || height_ < static_cast<int>(least.height) ||
      width_ > static_cast<int>(kMaxRecordSide) || height_ > static_cast<int>(kMaxRecordSide)) {
    throw BackendError("a GIF recording is from " + RecordSizeText(least) + " to " +
                           RecordSizeText({kMaxRecordSide, kMaxRecordSide}) + ", not " +
                           RecordSizeText(SizeOf(setup)),
                       kExitUsage);
  }
  column_of_ = NearestMap(kScreenWidth, width_);
  row_of_ = NearestMap(kScreenHeight, height_);
  Spans(column_of_, kScreenWidth, first_column_, last_column_);
  Spans(row_of_, kScreenHeight, first_row_, last_row_);
  if (const Failure failure = output_.Claim(path_); failure.failed()) {
    throw BackendError(failure.line, failure.status);
  }
  // giflib hands its bytes to WriteBytes; the output's descriptor stays the output's.
  int error = 0;
  gif_ = EGifOpen(this, WriteBytes, &error);
  if (gif_ == nullptr) {
    output_.Discard();
    throw BackendError("cannot create the recording " + Quoted(path_) + ": " + GifReason(error),
                       kExitCantCreate);
  }
  EGifSetGifVersion(gif_, true);
  static const unsigned char kLoopForever[3] = {1, 0, 0};
  if (EGifPutScreenDesc(gif_, width_, height_, 8, 0, nullptr) == GIF_ERROR ||
      EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif_, 3, kLoopForever) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
    Fail("cannot write the recording");
  }
}

GifRecorder::~GifRecorder() {
  Discard();
}

void GifRecorder::Fail(const std::string& what) {
  if (failure_.failed()) return;
  failure_ = {kExitIoError,
              what + " " + Quoted(path_) + ": " + GifReason(gif_ != nullptr ? gif_->Error : 0)};
}

int GifRecorder::WriteBytes(GifFileType* gif, const GifByteType* bytes, int size) {
  auto* recorder = static_cast<GifRecorder*>(gif->UserData);
  recorder->written_.insert(recorder->written_.end(), bytes, bytes + size);
  if (recorder->written_.size() >= kWriteBytes && !recorder->FlushWritten()) return 0;
  return size;
}

bool GifRecorder::FlushWritten() {
  if (failure_.failed() || discarding_) return false;
  Failure failure = output_.Write(path_, written_.data(), written_.size());
  written_.clear();
  if (!failure.failed()) return true;
  // This line says more than giflib's own, which follows from it.
  failure_ = std::move(failure);
  return false;
}

void GifRecorder::Discard() {
  // What giflib still has to say goes nowhere: a pipe whose reader reads nothing must not
  // hold up the end.
  discarding_ = true;
  if (gif_ != nullptr) {
    int error = 0;
    EGifCloseFile(gif_, &error);
    gif_ = nullptr;
  }
  output_.Discard();
}

void GifRecorder::SetMode(uint8_t mode) {
  if (mode == kGraphicsMode) return;
  // The text screen is not recorded: the last picture ends here.
  EndPicture(true);
  ReleaseHeld();
  taking_ = false;
}

void GifRecorder::Wait(const Screen& shown, uint32_t ms, Keyboard&) {
  Capture(shown);
  clock_.Waited(ms);
}

void GifRecorder::Pass(const Screen& shown, Keyboard&) {
  Capture(shown);
  clock_.Passed();
}

void GifRecorder::Capture(const Screen& shown) {
  if (!taking_) return;
  if (failure_.failed()) {
    // Nothing more can reach the file (a full disk, a closed pipe): the run ends here.
    Discard();
    taking_ = false;
    throw BackendError(failure_.line, failure_.interrupted() ? kExitIoError : failure_.status);
  }
  ConvertScreen(shown, candidate_rgb_.data());
  if (has_pending_ && candidate_rgb_ == pending_.rgb) return;  // the same picture goes on
  EndPicture(false);
  std::copy(shown.pixels, shown.pixels + kScreenPixels, pending_.pixels.begin());
  std::copy(shown.colours, shown.colours + 256, pending_.colours.begin());
  pending_.rgb.swap(candidate_rgb_);
  has_pending_ = true;
}

// The picture on the screen ends now. Its frame ends on the centisecond grid of the virtual
// clock, so that rounding never drifts. A picture too short for a frame of its own gives
// its time to the one after it; one that ends where the frame before it ends, and the
// run's last one, take that frame's place: each frame shows the last picture in its time.
void GifRecorder::EndPicture(bool last) {
  if (!has_pending_) return;
  has_pending_ = false;
  const uint64_t end_cs = (clock_.Now() + units_per_cs_ / 2) / units_per_cs_;
  const uint64_t delay = end_cs - written_until_cs_;
  if (delay > 0 && delay < kMinDelayCs && !last) return;
  if (delay < kMinDelayCs && has_held_) {
    // Ending where the last frame ends, or the run's last picture: it takes over that
    // frame, as the later picture.
    std::swap(held_, pending_);
    held_delay_cs_ += delay;
  } else if (delay > 0) {
    Hold(std::max(delay, kMinDelayCs));  // a recording shorter than that still plays
  }
  written_until_cs_ = end_cs;
}

void GifRecorder::Hold(uint64_t delay_cs) {
  ReleaseHeld();
  std::swap(held_, pending_);
  held_delay_cs_ = delay_cs;
  has_held_ = true;
}

void GifRecorder::ReleaseHeld() {
  if (!has_held_) return;
  has_held_ = false;
  for (uint64_t delay = held_delay_cs_; delay > 0 && !failure_.failed();) {
    const uint64_t part = std::min(delay, kMaxDelayCs);
    WriteFrame(static_cast<uint32_t>(part));
    delay -= part;
  }
}

void GifRecorder::WriteFrame(uint32_t delay_cs) {
  // The rectangle of screen pixels whose colour differs from what the viewer shows already.
  int left = kScreenWidth, right = -1, top = kScreenHeight, bottom = -1;
  for (int y = 0; y < kScreenHeight; ++y) {
    const uint32_t* now = &held_.rgb[static_cast<std::size_t>(y) * kScreenWidth];
    const uint32_t* before = &canvas_[static_cast<std::size_t>(y) * kScreenWidth];
    int x0 = 0;
    while (x0 < kScreenWidth && now[x0] == before[x0]) ++x0;
    if (x0 == kScreenWidth && frames_made_ > 0) continue;
    int x1 = kScreenWidth - 1;
    while (x1 > x0 && now[x1] == before[x1]) --x1;
    if (frames_made_ == 0) x0 = 0, x1 = kScreenWidth - 1;
    left = std::min(left, x0);
    right = std::max(right, x1);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }

  std::unique_ptr<GifFrameJob> job = compressor_.NewJob();
  job->delay_cs = delay_cs;
  if (right < 0) {
    job->left = job->top = 0;  // nothing changed: one pixel carries the delay
    job->width = job->height = 1;
    left = right = top = bottom = 0;
  } else {
    const auto at = [](const std::vector<int>& spans, int screen) {
      return spans[static_cast<std::size_t>(screen)];
    };
    job->left = at(first_column_, left);
    job->top = at(first_row_, top);
    job->width = at(last_column_, right) - job->left + 1;
    job->height = at(last_row_, bottom) - job->top + 1;
  }
  std::copy(held_.colours.begin(), held_.colours.end(), job->colours.begin());
  const auto width = static_cast<std::size_t>(job->width);
  job->pixels.resize(width * static_cast<std::size_t>(job->height));
  uint8_t* out = job->pixels.data();
  for (int y = job->top; y < job->top + job->height; ++y, out += width) {
    const int screen_y = row_of_[static_cast<std::size_t>(y)];
    if (y > job->top && screen_y == row_of_[static_cast<std::size_t>(y) - 1]) {
      std::copy_n(out - width, width, out);  // a row repeated
      continue;
    }
    const uint8_t* row = &held_.pixels[static_cast<std::size_t>(screen_y) * kScreenWidth];
    if (width_ == kScreenWidth) {
      std::copy_n(row + job->left, width, out);
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        out[x] = row[column_of_[static_cast<std::size_t>(job->left) + x]];
      }
    }
  }
  for (int y = top; y <= bottom; ++y) {
    const std::size_t start =
        static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(left);
    std::copy_n(&held_.rgb[start], right - left + 1, &canvas_[start]);
  }
  ++frames_made_;
  const std::size_t frame_bytes = job->pixels.capacity() * 3;  // its pixels and their codes
  compressor_.Submit(std::move(job));
  // Enough frames out to keep every thread busy; more would only take memory, of which a
  // large GIF's frames take much.
  WriteDone(
      std::clamp<std::size_t>(kMostWaitingBytes / frame_bytes, 1, 2 * compressor_.Threads() + 2));
}

// Writes the frames whose compression is done, oldest first, waiting while more than `keep`
// are still out.
void GifRecorder::WriteDone(std::size_t keep) {
  for (;;) {
    std::unique_ptr<GifFrameJob> job = compressor_.TakeDone(compressor_.Waiting() > keep);
    if (!job) return;
    if (job->out_of_memory) throw std::bad_alloc();
    if (!failure_.failed()) {
      const unsigned char control[4] = {0x04,  // disposal: leave the frame; no transparency
                                        static_cast<unsigned char>(job->delay_cs & 0xFF),
                                        static_cast<unsigned char>(job->delay_cs >> 8), 0};
      GifColorType table[256];
      for (std::size_t i = 0; i < 256; ++i) {
        table[i].Red = static_cast<GifByteType>(job->colours[i] >> 16);
        table[i].Green = static_cast<GifByteType>(job->colours[i] >> 8);
        table[i].Blue = static_cast<GifByteType>(job->colours[i]);
      }
      ColorMapObject* map = GifMakeMapObject(256, table);
      bool ok = map != nullptr &&
                EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR &&
                EGifPutImageDesc(gif_, job->left, job->top, job->width, job->height, false, map) !=
                    GIF_ERROR;
      // The same bytes EGifPutLine would write for these rows, several times faster.
      for (const uint8_t* block = job->blocks.data(); ok && *block != 0; block += *block + 1) {
        ok = EGifPutCodeNext(gif_, block) != GIF_ERROR;
      }
      ok = ok && EGifPutCodeNext(gif_, nullptr) != GIF_ERROR;
      GifFreeMapObject(map);
      if (ok) {
        ++frames_written_;
      } else {
        Fail("cannot write the recording");
      }
    }
    compressor_.Recycle(std::move(job));
  }
}

int GifRecorder::Finish(RunEnd end) {
  if (gif_ == nullptr) return 0;
  // A file is completed however the run ends, so that what was shown is kept; a pipe or a
  // device only at a normal end, so that a reader that reads nothing cannot hold it up.
  if (end == RunEnd::kOutOfMemory ||
      (end == RunEnd::kCutShort && (!output_.IsFile(path_) || failure_.failed()))) {
    Discard();
    return 0;
  }
  EndPicture(true);
  ReleaseHeld();
  WriteDone(0);
  taking_ = false;
  if (frames_written_ == 0 && !failure_.failed()) {
    Discard();
    if (end == RunEnd::kNormal) SayNothingWasShown(path_);
    return 0;
  }
  int error = 0;
  const bool closed = EGifCloseFile(gif_, &error) != GIF_ERROR;
  gif_ = nullptr;
  if (!closed && !failure_.failed()) {
    failure_ = {kExitIoError,
                "cannot write the recording " + Quoted(path_) + ": " + GifReason(error)};
  }
  if (!failure_.failed() && FlushWritten()) failure_ = output_.Commit();
  if (failure_.failed()) {
    output_.Discard();
    if (failure_.interrupted()) return 0;  // the signal that cut it short ends the run
    std::fprintf(stderr, "ziduriz: %s\n", failure_.line.c_str());
    return failure_.status;
  }
  return 0;
}
