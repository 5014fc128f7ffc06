#include "host/backends/gif/gif_frames.h"

#include <new>
#include <system_error>

#include "toolbox/worker_thread.h"

GifFrameCompressor::GifFrameCompressor(uint32_t threads) {
  for (uint32_t i = 0; i < threads; ++i) {
    try {
      workers_.push_back(StartWorkerThread([this] { Work(); }));
    } catch (const std::system_error&) {
      break;  // the ones that did start do the work; with none, the caller's thread does
    }
  }
}

GifFrameCompressor::~GifFrameCompressor() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::unique_ptr<GifFrameJob> GifFrameCompressor::NewJob() {
  if (spare_.empty()) return std::make_unique<GifFrameJob>();
  std::unique_ptr<GifFrameJob> job = std::move(spare_.back());
  spare_.pop_back();
  job->out_of_memory = false;
  job->done = false;
  return job;
}

void GifFrameCompressor::Compress(GifImageEncoder& encoder, GifFrameJob& job) {
  // An exception that left a worker's thread function would terminate the program, so the failure
  // travels in the job instead.
  try {
    encoder.Compress(job.pixels.data(), job.pixels.size(), job.blocks);
  } catch (const std::bad_alloc&) {
    job.out_of_memory = true;
  }
}

void GifFrameCompressor::Submit(std::unique_ptr<GifFrameJob> job) {
  if (workers_.empty()) {
    Compress(own_encoder_, *job);
    job->done = true;
    order_.push_back(std::move(job));
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    todo_.push_back(job.get());
    order_.push_back(std::move(job));
  }
  work_ready_.notify_one();
}

std::unique_ptr<GifFrameJob> GifFrameCompressor::TakeDone(bool wait) {
  std::unique_lock lock(mutex_);
  if (order_.empty()) return nullptr;
  if (wait) {
    job_done_.wait(lock, [this] { return order_.front()->done; });
  } else if (!order_.front()->done) {
    return nullptr;
  }
  std::unique_ptr<GifFrameJob> job = std::move(order_.front());
  order_.pop_front();
  return job;
}

void GifFrameCompressor::Recycle(std::unique_ptr<GifFrameJob> job) {
  spare_.push_back(std::move(job));
}

void GifFrameCompressor::Work() {
  GifImageEncoder encoder;  // each thread keeps its own tables
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
    if (todo_.empty()) return;  // stopping, with nothing left to do
    GifFrameJob* job = todo_.front();
    todo_.pop_front();
    lock.unlock();
    // Runs unlocked so that the other threads can go on. The job stays alive meanwhile, as
    // TakeDone does not release it before done is set.
    Compress(encoder, *job);
    lock.lock();
    job->done = true;
    job_done_.notify_all();
  }
}
