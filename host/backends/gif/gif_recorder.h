// Records what the emulated screen shows as an animated GIF, in virtual time.
//
// A picture is taken at the start of every WaitMs and at every keyboard poll; it lasts
// until the next one (a wait's picture its milliseconds, a pass's picture one pass at
// `passes_per_second`). Consecutive identical pictures become one frame. Frames are timed
// on a centisecond grid of the virtual clock, and none lasts less than 2 cs (browsers and
// most viewers show shorter delays as 10 cs): pictures that would are merged with the ones
// after them, the later picture kept, so that the total stays exact to the centisecond.
// Every frame has its own 256-colour table and covers only the rectangle that changed.
// At a size other than 320 x 200, each screen pixel is repeated by the whole multiple that
// fits and rows and columns are repeated once more where the nearest screen row or column
// says, so that no colour appears that the frame's table does not hold.
//
// The frames' LZW runs on worker threads (gif_frames.h); the file is the same whatever
// their number.
//
// The GIF goes through the output helper (toolbox/output.h): a regular file appears under its
// name when the run ends, however it ends (normally, by an error stop, the break key or a
// signal: what was shown until then is kept); into a pipe or a device the GIF is completed
// only at a normal end, and otherwise ends where it was at once. It never replaces a file
// without `replace`, nor one of `inputs`. The constructor throws BackendError
// (kExitCantCreate, or kExitUsage) when the output is refused or cannot be made; once writing
// has failed (a full disk, a closed pipe), the next Wait or Pass throws it (kExitIoError),
// which ends the run; Finish returns the exit status (kExitIoError, or kExitCantCreate for a
// name another program took meanwhile), after one line on standard error, when the file
// cannot be completed.
#ifndef ZIDURIZ_HOST_BACKENDS_GIF_GIF_RECORDER_H
#define ZIDURIZ_HOST_BACKENDS_GIF_GIF_RECORDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/backends/gif/gif_frames.h"
#include "host/recording.h"
#include "toolbox/output.h"

struct GifFileType;

// The giflib version the recorder was built with, for --version.
std::string GifLibraryVersion();

class GifRecorder final : public Backend {
 public:
  explicit GifRecorder(const RecordingSetup& setup);
  ~GifRecorder() override;
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;

  void SetMode(uint8_t mode) override;
  void Wait(const Screen& shown, uint32_t ms, Keyboard& keys) override;
  void Pass(const Screen& shown, Keyboard& keys) override;
  int Finish(RunEnd end) override;

  uint64_t FramesWritten() const { return frames_written_; }
  // How many threads compress frames (0: the program's own thread does).
  std::size_t CompressionThreads() const { return compressor_.Threads(); }

 private:
  // One picture with its 256 colours, as the screen showed it.
  struct Picture {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kScreenPixels);
    std::vector<uint32_t> colours = std::vector<uint32_t>(256);
    std::vector<uint32_t> rgb = std::vector<uint32_t>(kScreenPixels);
  };

  void Capture(const Screen& shown);
  void EndPicture(bool last);
  void Hold(uint64_t delay_cs);
  void ReleaseHeld();
  void WriteFrame(uint32_t delay_cs);
  void WriteDone(std::size_t keep);
  void Fail(const std::string& what);
  void Discard();
  static int WriteBytes(GifFileType* gif, const unsigned char* bytes, int size);
  bool FlushWritten();

  std::string path_;
  OutputSet output_;
  std::vector<uint8_t> written_;  // giflib's bytes not yet written to the output
  GifFileType* gif_ = nullptr;
  RecordingClock clock_;
  uint64_t units_per_cs_;  // the clock's units a centisecond, a GIF's unit of time
  bool taking_ = true;
  Failure failure_;          // once writing failed, nothing more is written
  bool discarding_ = false;  // giflib's last bytes go nowhere

  // Which screen column and row each column and row of the GIF shows, and back: the first
  // and last GIF column (row) that show each screen column (row).
  int width_, height_;
  std::vector<int> column_of_, row_of_;
  std::vector<int> first_column_, last_column_, first_row_, last_row_;

  bool has_pending_ = false;  // `pending_` is on the screen; when it ends is not known yet
  Picture pending_;
  std::vector<uint32_t> candidate_rgb_;
  uint64_t written_until_cs_ = 0;  // where the frames written or held so far end
  bool has_held_ = false;          // `held_` is the last frame, not yet written: a short
  Picture held_;                   // picture at the very end may still be merged into it
  uint64_t held_delay_cs_ = 0;
  std::vector<uint32_t> canvas_;  // what a viewer shows after the frames handed on so far
  uint64_t frames_made_ = 0;      // handed on to be compressed
  uint64_t frames_written_ = 0;   // in the file
  GifFrameCompressor compressor_;
};

#endif  // ZIDURIZ_HOST_BACKENDS_GIF_GIF_RECORDER_H
