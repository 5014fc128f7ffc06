// Records what the emulated screen shows as an animated GIF, in virtual time.
//
// A picture is taken at the start of every WaitMs and at every keyboard poll; it lasts
// until the next one (a wait's picture its milliseconds, a pass's picture one pass at
// `passes_per_second`). Consecutive identical pictures become one frame, and a picture
// that would last less than the GIF's 1 cs resolution is not written. Every frame has
// its own 256-colour table and covers only the rectangle that changed.
//
// The GIF goes through the output helper (host/output.h): a regular file appears under its
// name only when the run completes, and an error stop, the break key or a signal removes
// what was written; it never replaces a file without `replace`, nor one of `inputs`. The
// constructor throws BackendError (kExitCantCreate, or kExitUsage) when the output is
// refused or cannot be made; Finish returns false, after one line on standard error, when
// writing failed.
#ifndef ZIDURIZ_HOST_BACKENDS_RECORDER_H
#define ZIDURIZ_HOST_BACKENDS_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/backends/recorder/gif_lzw.h"
#include "host/output.h"

struct GifFileType;

struct RecordingSetup {
  std::string path;
  bool replace = false;             // an existing file may be replaced
  std::vector<std::string> inputs;  // the files the run reads: never replaced
  uint32_t passes_per_second = 50;  // how long a pass lasts in the recording
};

class Recorder final : public Backend {
 public:
  explicit Recorder(const RecordingSetup& setup);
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
  static int WriteBytes(GifFileType* gif, const unsigned char* bytes, int size);
  bool FlushWritten();

  std::string path_;
  OutputSet output_;
  std::vector<uint8_t> written_;  // giflib's bytes not yet written to the output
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
