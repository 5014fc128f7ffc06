#include "host/backends/video/video.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <numeric>

#include "host/present.h"
#include "toolbox/errors.h"

namespace {

// More pictures a second than this are merged, the later kept: most displays refresh no
// faster, and H.264 at 1600 x 1200 stays within level 5.1.
constexpr uint64_t kMostPicturesPerSecond = 120;

// The least time between two pictures kept, in `units_per_second`: 1/120 s, rounded up so
// that no more pictures a second than that are kept.
constexpr uint64_t ShortestPicture(uint64_t units_per_second) {
  return (units_per_second + kMostPicturesPerSecond - 1) / kMostPicturesPerSecond;
}
// How far the encoder of a whole-run recording may fall behind before the run waits for it:
// enough to keep it busy, little memory.
constexpr std::size_t kRunQueuePictures = 8;
// A live recording's clock: the usual video clock, 90 kHz.
constexpr uint64_t kLiveUnitsPerSecond = 90000;
constexpr uint32_t kLiveFrameRate = 60;

VideoSettings SettingsFor(RecordFormat format, RecordSize size, std::optional<uint32_t> quality,
                          bool fast, uint64_t units_per_second, uint32_t frame_rate) {
  VideoSettings settings;
  settings.format = format;
  settings.size = size.width != 0 ? size : DefaultRecordSize(format);
  settings.quality = quality.value_or(kDefaultRecordQuality);
  settings.fast = fast;
  settings.units_per_second = units_per_second;
  settings.frame_rate = frame_rate;
  return settings;
}

// "ziduriz-YYYYMMDD-HHMMSS.mp4" in `folder`, with "-2", "-3", ... before the extension when
// that name is there already or is `taken` by a recording still being completed.
std::string FreeRecordingName(const std::string& folder, const std::vector<std::string>& taken) {
  const std::string prefix = (folder == "." ? "" : folder + "/") + "ziduriz";
  return FreeStampedName(prefix, {".mp4"}, taken) + ".mp4";
}

// A picture is handed over only when it differs from the one before.
bool SamePicture(const Screen& shown, std::vector<uint32_t>& candidate, bool any,
                 const std::vector<uint32_t>& last) {
  ConvertScreen(shown, candidate.data());
  return any && candidate == last;
}

}  // namespace

// --- A whole run ------------------------------------------------------------------------------

VideoRecorder::VideoRecorder(const RecordingSetup& setup)
    : path_(setup.path),
      output_(setup.replace, setup.inputs),
      clock_(setup.passes_per_second),
      last_(kScreenPixels),
      candidate_(kScreenPixels) {
  const uint64_t units_per_second = clock_.UnitsPerSecond();
  VideoSettings settings = SettingsFor(
      setup.format, setup.size, setup.quality, setup.fast_encoder, units_per_second,
      static_cast<uint32_t>(std::min<uint64_t>(setup.passes_per_second, kMostPicturesPerSecond)));
  settings.encoder = setup.encoder;
  // The codec first: a format or size it refuses leaves nothing behind, not even a claim.
  auto encoder = std::make_unique<VideoEncoder>(settings);
  if (const Failure failure = output_.Claim(path_); failure.failed()) {
    throw BackendError(failure.line, failure.status);
  }
  pipeline_ = std::make_unique<VideoPipeline>(std::move(encoder), output_, path_, settings.size,
                                              ShortestPicture(units_per_second), kRunQueuePictures);
}

VideoRecorder::~VideoRecorder() {
  pipeline_.reset();
  output_.Discard();
}

void VideoRecorder::SetMode(uint8_t mode) {
  if (mode == kGraphicsMode || !pipeline_) return;
  // The text screen is not recorded: the last picture ends here.
  pipeline_->Close(clock_.Now());
  taking_ = false;
}

void VideoRecorder::Wait(const Screen& shown, uint32_t ms, Keyboard&) {
  Capture(shown);
  clock_.Waited(ms);
}

void VideoRecorder::Pass(const Screen& shown, Keyboard&) {
  Capture(shown);
  clock_.Passed();
}

void VideoRecorder::Capture(const Screen& shown) {
  if (!taking_ || !pipeline_) return;
  if (pipeline_->Failed()) {
    // Nothing more can reach the file (a full disk, a closed pipe): the run ends here.
    const Failure failure = pipeline_->Wait();
    pipeline_.reset();
    output_.Discard();
    if (failure.status == kExitOutOfMemory) throw std::bad_alloc();
    throw BackendError(failure.line, failure.interrupted() ? kExitIoError : failure.status);
  }
  if (SamePicture(shown, candidate_, any_, last_)) return;  // the same picture goes on
  uint32_t* picture = pipeline_->Free(true);
  if (picture == nullptr) return;  // the encoding failed; Finish says why
  std::copy(candidate_.begin(), candidate_.end(), picture);
  last_.swap(candidate_);
  any_ = true;
  pipeline_->Push(picture, clock_.Now());
}

int VideoRecorder::Finish(RunEnd end) {
  if (!pipeline_) return 0;
  // A file is completed however the run ends, so that what was shown is kept; a pipe or a
  // device only at a normal end, so that a reader that reads nothing cannot hold it up.
  if (end == RunEnd::kOutOfMemory ||
      (end == RunEnd::kCutShort && (!output_.IsFile(path_) || pipeline_->Failed()))) {
    pipeline_.reset();
    output_.Discard();
    return 0;
  }
  pipeline_->Close(clock_.Now());
  Failure failure = pipeline_->Wait();
  const bool any = pipeline_->PicturesEncoded() > 0;
  pipeline_.reset();
  if (failure.status == kExitOutOfMemory) {
    output_.Discard();
    throw std::bad_alloc();
  }
  if (!failure.failed() && !any) {
    output_.Discard();
    if (end == RunEnd::kNormal) SayNothingWasShown(path_);
    return 0;
  }
  if (!failure.failed()) failure = output_.Commit();
  if (failure.failed()) {
    output_.Discard();
    if (failure.interrupted()) return 0;  // the signal that cut it short ends the run
    std::fprintf(stderr, "ziduriz: %s\n", failure.line.c_str());
    return failure.status;
  }
  return 0;
}

// --- While watching ---------------------------------------------------------------------------

struct LiveRecorder::Session {
  std::string path;
  OutputSet output{false};
  std::unique_ptr<VideoPipeline> pipeline;
  int64_t start_ns = 0;
  uint64_t last = 0;  // when the last picture handed over left the screen
  bool any = false;
  std::vector<uint32_t> last_picture = std::vector<uint32_t>(kScreenPixels);
  uint64_t left_out = 0;
};

LiveRecorder::LiveRecorder(const LiveRecordingSetup& setup, Clock& clock)
    : setup_(setup),
      settings_(SettingsFor(RecordFormat::kMp4, setup.size, setup.quality, setup.fast_encoder,
                            kLiveUnitsPerSecond, kLiveFrameRate)),
      clock_(clock),
      candidate_(kScreenPixels) {
  settings_.live = true;
  // A size the codec refuses is a usage error at the start; an encoder the libraries lack
  // only matters once the user asks for a recording.
  try {
    VideoEncoder::Check(settings_);
  } catch (const BackendError& error) {
    if (error.status() != kExitUnavailable) throw;
    unavailable_ = error.what();
  }
}

LiveRecorder::~LiveRecorder() = default;

bool LiveRecorder::Toggle() {
  Complete(false);
  EndIfOutOfMemory();
  if (current_) {
    Stop();
  } else {
    Start();
  }
  return Active();
}

bool LiveRecorder::Active() const {
  return current_ != nullptr && !current_->pipeline->Failed();
}

void LiveRecorder::Start() {
  if (!unavailable_.empty()) {
    std::fprintf(stderr, "ziduriz: cannot record: %s\n", unavailable_.c_str());
    return;
  }
  auto session = std::make_unique<Session>();
  std::vector<std::string> taken;
  for (const auto& ending : ending_) taken.push_back(ending->path);
  session->path = FreeRecordingName(setup_.folder, taken);
  if (const Failure failure = session->output.Claim(session->path); failure.failed()) {
    std::fprintf(stderr, "ziduriz: cannot record: %s\n", failure.line.c_str());
    return;
  }
  try {
    session->pipeline = std::make_unique<VideoPipeline>(
        std::make_unique<VideoEncoder>(settings_), session->output, session->path, settings_.size,
        ShortestPicture(kLiveUnitsPerSecond), setup_.queue_pictures);
  } catch (const BackendError& error) {
    std::fprintf(stderr, "ziduriz: cannot record: %s\n", error.what());
    return;
  }
  session->start_ns = clock_.NowNs();
  std::fprintf(stderr, "ziduriz: recording to %s\n", Quoted(session->path).c_str());
  current_ = std::move(session);
}

void LiveRecorder::Stop() {
  current_->pipeline->Close(current_->last);
  ending_.push_back(std::move(current_));
}

// Puts the files of the recordings that were stopped in place and says what they hold:
// those whose encoding is through, or with `wait` all of them.
void LiveRecorder::Complete(bool wait) {
  for (auto session = ending_.begin(); session != ending_.end();) {
    VideoPipeline& pipeline = *(*session)->pipeline;
    if (!wait && !pipeline.Through()) {
      ++session;
      continue;
    }
    Failure failure = pipeline.Wait();
    const Session& done = **session;
    if (failure.status == kExitOutOfMemory) {
      // The run ends as at any other allocation that fails (EndIfOutOfMemory).
      (*session)->output.Discard();
      out_of_memory_ = std::move((*session)->path);
    } else if (!failure.failed() && pipeline.PicturesEncoded() == 0) {
      (*session)->output.Discard();
      std::fprintf(stderr, "ziduriz: nothing was shown, so %s was not written\n",
                   Quoted(done.path).c_str());
    } else {
      if (!failure.failed()) failure = (*session)->output.Commit();
      if (failure.failed()) {
        (*session)->output.Discard();
        if (lost_ == 0) lost_ = failure.interrupted() ? kExitIoError : failure.status;
        std::fprintf(stderr, "ziduriz: the recording %s failed: %s\n", Quoted(done.path).c_str(),
                     failure.line.c_str());
      } else {
        std::fprintf(stderr, "ziduriz: recorded %s (%.1f s, %llu pictures",
                     Quoted(done.path).c_str(),
                     static_cast<double>(pipeline.EndTime()) / kLiveUnitsPerSecond,
                     static_cast<unsigned long long>(pipeline.PicturesEncoded()));
        if (done.left_out > 0) {
          std::fprintf(stderr,
                       "; the encoder fell behind, so %llu pictures were left out and the ones "
                       "before them held longer",
                       static_cast<unsigned long long>(done.left_out));
        }
        std::fputs(")\n", stderr);
      }
    }
    session = ending_.erase(session);
  }
}

void LiveRecorder::EndIfOutOfMemory() {
  if (out_of_memory_.empty()) return;
  out_of_memory_.clear();  // the run's end says it
  throw std::bad_alloc();
}

void LiveRecorder::Capture(const Screen& shown) {
  Complete(false);
  EndIfOutOfMemory();
  if (!current_) return;
  Session& session = *current_;
  if (session.pipeline->Failed()) {
    Stop();  // Complete says why, once the encoder's thread is through
    return;
  }
  const auto now = static_cast<uint64_t>(clock_.NowNs() - session.start_ns) * kLiveUnitsPerSecond /
                   1'000'000'000;
  // Pictures that come faster than a video shows them: the next one that is kept stands for
  // this one's time too.
  if (now - session.last < ShortestPicture(kLiveUnitsPerSecond)) return;
  const uint64_t start = session.last;
  session.last = now;
  if (SamePicture(shown, candidate_, session.any, session.last_picture)) return;
  uint32_t* picture = session.pipeline->Free(false);
  if (picture == nullptr) {
    ++session.left_out;  // the picture before stands on
    return;
  }
  std::copy(candidate_.begin(), candidate_.end(), picture);
  session.last_picture.swap(candidate_);
  session.any = true;
  session.pipeline->Push(picture, start);
}

void LiveRecorder::SetMode(uint8_t mode) {
  // The window closes at the text mode: what it showed ends there.
  if (mode != kGraphicsMode && current_) Stop();
  Complete(false);
  EndIfOutOfMemory();
}

void LiveRecorder::Wait(const Screen& shown, uint32_t, Keyboard&) {
  Capture(shown);
}

void LiveRecorder::Pass(const Screen& shown, Keyboard&) {
  Capture(shown);
}

int LiveRecorder::Finish(RunEnd end) {
  if (end == RunEnd::kOutOfMemory) {
    // Completing needs memory that is not there: what was recorded goes.
    current_.reset();
    ending_.clear();
    return 0;
  }
  if (current_) Stop();
  Complete(true);
  if (!out_of_memory_.empty()) {
    if (end == RunEnd::kNormal) EndIfOutOfMemory();
    // The run ends for another reason, which says nothing of this recording.
    std::fprintf(stderr, "ziduriz: the recording %s failed: out of memory\n",
                 Quoted(out_of_memory_).c_str());
    return kExitOutOfMemory;
  }
  return lost_;
}
