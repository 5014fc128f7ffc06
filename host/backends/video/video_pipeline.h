// A video's pictures on their way into the file: a bounded queue between the program's
// thread, which hands in what the screen showed, and a thread of the video's own, which
// scales the pictures (video_scale.h) and encodes and writes them (video_encoder.h).
//
// Use, on the program's thread: picture = Free(wait); fill it with the screen's 320 x 200
// pixels (0x00RRGGBB); Push(picture, start); ... then Close(end) once no more come, and
// Wait() for the file to be complete. Times are in the encoder's units. Each picture lasts
// until the next one starts, the last until `end`; a picture that starts less than
// `shortest` after the one before it takes that one's place (the later picture is kept),
// so that no video runs at more pictures a second than players show. The file is started
// at the first picture: a pipeline closed without any writes nothing.
//
// Failures: the constructor throws std::bad_alloc when there is no memory for the video's
// thread, and BackendError (kExitOutOfMemory) when it cannot be started otherwise (a limit on
// threads). A failure on the video's thread (a write that fails, memory that runs out, in
// the scaler or the libraries) stops the encoding: Failed() is true from then on, Free gives
// nullptr, and Wait returns the Failure (kExitOutOfMemory when memory ran out). Destroying a
// pipeline that was not closed abandons what waits in it.
#ifndef ZIDURIZ_HOST_BACKENDS_VIDEO_PIPELINE_H
#define ZIDURIZ_HOST_BACKENDS_VIDEO_PIPELINE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/backends/video/video_encoder.h"
#include "host/backends/video/video_scale.h"
#include "host/recording.h"
#include "toolbox/failure.h"
#include "toolbox/output.h"

class VideoPipeline {
 public:
  // `output` holds `path`, claimed; it outlives the pipeline.
  VideoPipeline(std::unique_ptr<VideoEncoder> encoder, OutputSet& output, std::string path,
                RecordSize size, uint64_t shortest, std::size_t capacity);
  ~VideoPipeline();
  VideoPipeline(const VideoPipeline&) = delete;
  VideoPipeline& operator=(const VideoPipeline&) = delete;

  // A picture to fill: with `wait`, once one is free; without, nullptr when all wait to be
  // encoded. nullptr after a failure.
  uint32_t* Free(bool wait);
  void Push(uint32_t* picture, uint64_t start);
  void Close(uint64_t end);
  // Whether the video's thread is through (after Close, or a failure), so that Wait will not
  // wait.
  bool Through() const { return through_; }
  Failure Wait();
  bool Failed() const { return failed_; }
  uint64_t PicturesEncoded() const { return encoded_; }
  uint64_t EndTime() const { return end_time_; }  // where the last picture written ends

 private:
  struct Entry {
    uint32_t* picture;  // nullptr: the end
    uint64_t time;
  };
  void Run();
  void Encode(const uint32_t* picture, uint64_t start, uint64_t duration);
  void Release(uint32_t* picture);

  std::unique_ptr<VideoEncoder> encoder_;
  OutputSet& output_;
  std::string path_;
  RecordSize size_;
  uint64_t shortest_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<uint32_t>> pictures_;
  std::vector<uint32_t*> free_;
  std::deque<Entry> queue_;
  bool abandon_ = false;
  bool closed_ = false;

  // The video's thread's own.
  bool started_ = false;
  Failure failure_;
  std::unique_ptr<AreaScaler> scaler_;  // none at the screen's own size
  std::vector<uint32_t> scaled_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> through_{false};
  std::atomic<uint64_t> encoded_{0};
  std::atomic<uint64_t> end_time_{0};
  std::thread thread_;
};

#endif  // ZIDURIZ_HOST_BACKENDS_VIDEO_PIPELINE_H
