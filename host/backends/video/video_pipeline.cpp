/*
 * Passes picture buffers round in a circle: Free lends one out, Push queues it, Run takes it from
 * the queue, and Release puts it back once it is encoded or replaced. mutex_ guards the free list,
 * the queue, abandon_ and closed_, while changed_ wakes both sides. Run holds one picture back,
 * since its duration is known only when the next entry arrives.
 */
#include "host/backends/video/video_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "host/backend.h"
#include "host/backends/video/video_scale.h"
#include "toolbox/worker_thread.h"

VideoPipeline::VideoPipeline(std::unique_ptr<VideoEncoder> encoder, OutputSet& output,
                             std::string path, RecordSize size, uint64_t shortest,
                             std::size_t capacity)
    : encoder_(std::move(encoder)),
      output_(output),
      path_(std::move(path)),
      size_(size),
      shortest_(shortest),
      pictures_(capacity, std::vector<uint32_t>(kScreenPixels)) {
  // free_ points into pictures_, whose vectors must therefore never be resized after this.
  for (std::vector<uint32_t>& picture : pictures_) free_.push_back(picture.data());
  if (size_ != RecordSize{kScreenWidth, kScreenHeight}) {
    scaler_ = std::make_unique<AreaScaler>(RecordSize{kScreenWidth, kScreenHeight}, size_);
  }
  try {
    // Cleared so that the ENOMEM test below does not see a value left by an earlier call.
    errno = 0;
    thread_ = StartWorkerThread([this] { Run(); });
  } catch (const std::system_error& error) {
    // No room for the thread's stack is memory running out like any other; a limit on the
    // number of threads is not.
    if (errno == ENOMEM) throw std::bad_alloc();
    throw BackendError(
        std::string("cannot start the thread that encodes the recording: ") + error.what(),
        kExitOutOfMemory);
  }
}

VideoPipeline::~VideoPipeline() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    abandon_ = true;
  }
  changed_.notify_all();
  // A write that waits for a reader who reads nothing gives up, so that the thread ends.
  output_.Abandon();
  thread_.join();
}

uint32_t* VideoPipeline::Free(bool wait) {
  std::unique_lock lock(mutex_);
  // After a failure the thread returns no more buffers, so the wait must end on failed_ too.
  if (wait) changed_.wait(lock, [this] { return !free_.empty() || failed_; });
  if (free_.empty() || failed_) return nullptr;
  uint32_t* picture = free_.back();
  free_.pop_back();
  return picture;
}

void VideoPipeline::Push(uint32_t* picture, uint64_t start) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back({picture, start});
  }
  changed_.notify_all();
}

void VideoPipeline::Close(uint64_t end) {
  {
    const std::lock_guard lock(mutex_);
    // A second Close changes nothing: the queue gets one end marker, with the first end time.
    if (closed_) return;
    closed_ = true;
    queue_.push_back({nullptr, end});
  }
  changed_.notify_all();
}

Failure VideoPipeline::Wait() {
  // failure_ has no lock: the join puts the video thread's last write to it before this read. A
  // repeated call skips the join and returns the same result.
  if (thread_.joinable()) thread_.join();
  return failure_;
}

void VideoPipeline::Release(uint32_t* picture) {
  {
    const std::lock_guard lock(mutex_);
    free_.push_back(picture);
  }
  changed_.notify_all();
}

void VideoPipeline::Encode(const uint32_t* picture, uint64_t start, uint64_t duration) {
  if (failure_.failed()) return;
  if (!started_) {
    started_ = true;
    failure_ = encoder_->Start(output_, path_);
    if (failure_.failed()) return;
  }
  const uint32_t* pixels = picture;
  if (scaler_) {
    scaled_.resize(std::size_t{size_.width} * size_.height);
    scaler_->Scale(picture, scaled_.data());
    pixels = scaled_.data();
  }
  failure_ = encoder_->Add(pixels, start, duration);
  if (!failure_.failed()) {
    ++encoded_;
    end_time_ = start + duration;
  }
}

void VideoPipeline::Run() {
  uint32_t* held = nullptr;  // the picture whose end is not known yet
  uint64_t held_start = 0;
  for (;;) {
    Entry entry{};
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return abandon_ || !queue_.empty(); });
      if (abandon_) break;
      entry = queue_.front();
      queue_.pop_front();
    }
    try {
      if (entry.picture == nullptr) {
        // At least one unit, so that a last picture starting exactly at the end still has a
        // duration.
        if (held != nullptr)
          Encode(held, held_start, std::max<uint64_t>(entry.time - held_start, 1));
        if (started_ && !failure_.failed()) failure_ = encoder_->End();
        break;
      }
      // With shortest_ 10 and starts 0, 4 and 12, the picture from 4 replaces the first but takes
      // over its start, as held_start stays 0; at 12 it is encoded for 12 units, leaving no gap.
      if (held != nullptr && entry.time - held_start >= shortest_) {
        Encode(held, held_start, entry.time - held_start);
        held_start = entry.time;
      } else if (held == nullptr) {
        held_start = entry.time;
      }
      if (held != nullptr) Release(held);
      held = entry.picture;
    } catch (const std::bad_alloc&) {
      if (!failure_.failed()) failure_ = {kExitOutOfMemory, "out of memory"};
    }
    // Nothing more can reach the file: the thread is through, and Wait does not wait.
    if (failure_.failed()) break;
  }
  if (held != nullptr) Release(held);
  // failed_ is set under the lock, so that Free cannot test it and then miss the notification
  // before sleeping.
  const std::lock_guard lock(mutex_);
  if (failure_.failed()) failed_ = true;
  through_ = true;
  changed_.notify_all();
}
