// The LZW compression of a GIF's frames on worker threads, handed back in the order the
// frames came, so that the file is written frame after frame exactly as one thread would
// write it. Each frame's image data is independent of every other's, which is what lets
// them be compressed side by side.
//
// Use: job = NewJob(); fill in the frame; Submit(std::move(job)); then write whatever
// TakeDone hands back, oldest first, and give each back with Recycle. TakeDone(true) waits
// for the oldest frame; TakeDone(false) only takes one that is done. Waiting() says how
// many are out, for the caller to keep that bounded.
//
// Failures: with `threads` 0, or when no thread can be started, frames are compressed in
// Submit on the caller's thread. A worker that runs out of memory marks its job
// `out_of_memory`, for the caller to end the run as after any failed allocation.
#ifndef ZIDURIZ_HOST_BACKENDS_GIF_FRAMES_H
#define ZIDURIZ_HOST_BACKENDS_GIF_FRAMES_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/backends/gif/gif_lzw.h"

struct GifFrameJob {
  // The frame, as the recorder fills it in.
  uint32_t delay_cs = 0;
  int left = 0, top = 0, width = 0, height = 0;
  std::array<uint32_t, 256> colours{};  // 0x00RRGGBB
  std::vector<uint8_t> pixels;          // width x height indices, row after row
  // What a worker made of it.
  std::vector<uint8_t> blocks;  // GifImageEncoder::Compress's sub-blocks
  bool out_of_memory = false;
  bool done = false;
};

class GifFrameCompressor {
 public:
  explicit GifFrameCompressor(uint32_t threads);
  ~GifFrameCompressor();
  GifFrameCompressor(const GifFrameCompressor&) = delete;
  GifFrameCompressor& operator=(const GifFrameCompressor&) = delete;

  std::unique_ptr<GifFrameJob> NewJob();
  void Submit(std::unique_ptr<GifFrameJob> job);
  std::unique_ptr<GifFrameJob> TakeDone(bool wait);
  void Recycle(std::unique_ptr<GifFrameJob> job);
  std::size_t Waiting() const { return order_.size(); }
  std::size_t Threads() const { return workers_.size(); }

 private:
  void Work();
  static void Compress(GifImageEncoder& encoder, GifFrameJob& job);

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<GifFrameJob*> todo_;                    // submitted, not yet taken by a worker
  std::deque<std::unique_ptr<GifFrameJob>> order_;   // submitted, not yet handed back
  std::vector<std::unique_ptr<GifFrameJob>> spare_;  // handed back, to be filled again
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  GifImageEncoder own_encoder_;  // for frames compressed on the caller's thread
};

#endif  // ZIDURIZ_HOST_BACKENDS_GIF_FRAMES_H
