// Records what the emulated screen shows as an animated GIF, in virtual time.
//
// A picture is taken at the start of every WaitMs and at every keyboard poll; it lasts
// until the next one (a wait's picture its milliseconds, a pass's picture one pass at
// `passes_per_second`). Consecutive identical pictures become one frame, and a picture
// that would last less than the GIF's 1 cs resolution is not written. Every frame has
// its own 256-colour table and covers only the rectangle that changed.
//
// The GIF is written to a temporary file beside `path` and renamed to `path` only when
// the run completes; an error stop, the break key or a signal removes it. The
// constructor throws BackendError (kExitCantCreate) when the temporary file cannot be
// made; Finish returns false, after one line on standard error, when writing failed.
#ifndef ZIDURIZ_HOST_BACKENDS_RECORDER_H
#define ZIDURIZ_HOST_BACKENDS_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/backends/recorder/gif_lzw.h"

struct GifFileType;

class Recorder final : public Backend {
 public:
  Recorder(std::string path, uint32_t passes_per_second);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void SetMode(uint8_t mode) override;
  void Wait(const Screen& shown, uint32_t ms, Keyboard& keys) override;
  void Pass(const Screen& shown, Keyboard& keys) override;
  bool Finish(bool completed) override;

  uint64_t FramesWritten() const { return frames_written_; }

 private:
  void Capture(const Screen& shown);
  void FlushPending();
  void WriteFrame(uint32_t delay_cs);
  void Fail(const std::string& what);
  void Discard();

  std::string path_;
  std::string temp_path_;
  GifFileType* gif_ = nullptr;
  uint64_t units_per_pass_;  // time is counted in units of 1 / (passes_per_second x 1000) s
  uint64_t units_per_ms_;
  uint64_t units_per_cs_;
  uint64_t now_ = 0;
  bool taking_ = true;
  bool failed_ = false;
  std::string failure_;

  bool has_pending_ = false;
  uint64_t written_until_cs_ = 0;
  std::vector<uint8_t> pending_pixels_;
  std::vector<uint32_t> pending_colours_;
  std::vector<uint32_t> pending_rgb_;
  std::vector<uint32_t> candidate_rgb_;
  std::vector<uint32_t> canvas_;  // what a viewer shows after the frames written so far
  uint64_t frames_written_ = 0;
  std::vector<uint8_t> rectangle_;  // the changed rectangle's indices, row after row
  std::vector<uint8_t> blocks_;     // its compressed data
  GifImageEncoder encoder_;
};

#endif  // ZIDURIZ_HOST_BACKENDS_RECORDER_H
