// Recordings as video files (MP4 with H.264, WebM with VP9, Matroska with lossless FFV1):
// the whole run in the emulated machine's time (VideoRecorder, for --record), or what a
// window shows while the user asks for it (LiveRecorder, for the window's key).
//
// VideoRecorder takes a picture at the start of every WaitMs and at every keyboard poll, as
// the GIF recorder does; each lasts exactly its emulated time (a fade step 50 ms, a pass
// 1 / passes_per_second s), counted in units of 1 / lcm(1000, passes_per_second) s, which MP4
// keeps exactly and WebM and Matroska to the millisecond (their clock), without drift.
// Consecutive identical pictures are one. Pictures closer together than 1/120 s are
// merged, the later one kept. The encoding runs on a thread of its own; the program waits
// for it when it is ahead by more than a few pictures. The file follows the output
// helper's rules (toolbox/output.h), as the GIF does: a file appears when the run ends,
// however it ends, with what was shown until then; a pipe or a device is completed only at
// a normal end, and otherwise left at once.
//
// LiveRecorder is built idle. Toggle() starts a recording into ziduriz-DATE-TIME.mp4 in
// `folder` (a free name: "-2", "-3", ... after it when needed), named on standard error,
// and Toggle() again stops it. Its pictures are timed by `clock`, as the window showed
// them: each picture handed over has been on the screen since the call before. Its encoder
// runs on a thread of its own behind a bounded queue: when the encoder falls behind, the
// pictures that find the queue full are left out, so that the window keeps its pace and the
// recording holds the picture before longer (the closing line says how many). A recording
// is completed (its file put in place) whenever it ends: at Toggle, at the switch to the
// text mode, and at Finish whatever ended the run; only a crash leaves none.
//
// Failures: the constructors throw BackendError: kExitUnavailable when the libraries have
// no encoder for the format, kExitUsage when the codec cannot take the size, and the output
// helper's statuses when the output is refused (VideoRecorder; nothing is written in any of
// these cases). Once the file can no longer be written (a full disk, a closed pipe),
// VideoRecorder's next Wait or Pass throws BackendError (kExitIoError), which ends the run;
// its Finish returns the exit status after one line on standard error when the file cannot
// be completed. A live recording that cannot start or be written says so in one line and
// the run goes on; LiveRecorder's Finish then returns the exit status of the first of its
// recordings that could not be completed (kExitCantCreate for a name taken meanwhile). Memory that
// runs out anywhere on a recording's way (the libraries, the scaler, the video's thread) ends the
// run as any allocation that fails does: the call that learns of it (a constructor, Wait, Pass,
// SetMode, Toggle, or Finish of a normal end) throws std::bad_alloc, with that recording's file
// removed and nothing of the libraries printed. Only a LiveRecorder's Finish of a run ended
// otherwise says it in a line of its own and returns kExitOutOfMemory.
#ifndef ZIDURIZ_HOST_BACKENDS_VIDEO_H
#define ZIDURIZ_HOST_BACKENDS_VIDEO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/backends/video/video_encoder.h"
#include "host/backends/video/video_pipeline.h"
#include "host/clock.h"
#include "host/recording.h"
#include "toolbox/output.h"

class VideoRecorder final : public Backend {
 public:
  explicit VideoRecorder(const RecordingSetup& setup);
  ~VideoRecorder() override;
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;

  void SetMode(uint8_t mode) override;
  void Wait(const Screen& shown, uint32_t ms, Keyboard& keys) override;
  void Pass(const Screen& shown, Keyboard& keys) override;
  int Finish(RunEnd end) override;

 private:
  void Capture(const Screen& shown);

  std::string path_;
  OutputSet output_;
  std::unique_ptr<VideoPipeline> pipeline_;
  RecordingClock clock_;
  bool taking_ = true;
  bool any_ = false;
  std::vector<uint32_t> last_;  // the picture on the screen, in 0x00RRGGBB
  std::vector<uint32_t> candidate_;
};

struct LiveRecordingSetup {
  std::string folder = ".";
  RecordSize size;                  // {0, 0}: the default for MP4
  std::optional<uint32_t> quality;  // nullopt: the default for MP4
  bool fast_encoder = false;        // the codec's fastest settings, for tests
  std::size_t queue_pictures = 32;  // how far the encoder may fall behind
};

class LiveRecorder final : public SwitchedRecorder {
 public:
  LiveRecorder(const LiveRecordingSetup& setup, Clock& clock);
  ~LiveRecorder() override;
  LiveRecorder(const LiveRecorder&) = delete;
  LiveRecorder& operator=(const LiveRecorder&) = delete;

  void SetMode(uint8_t mode) override;
  void Wait(const Screen& shown, uint32_t ms, Keyboard& keys) override;
  void Pass(const Screen& shown, Keyboard& keys) override;
  int Finish(RunEnd end) override;

  bool Toggle() override;
  bool Active() const override;

 private:
  struct Session;
  void Start();
  void Stop();
  void Capture(const Screen& shown);
  void Complete(bool wait);
  void EndIfOutOfMemory();

  LiveRecordingSetup setup_;
  VideoSettings settings_;
  Clock& clock_;
  std::string unavailable_;  // why no recording can be made, when that is known at the start
  std::unique_ptr<Session> current_;
  std::vector<std::unique_ptr<Session>> ending_;  // stopped, their files not yet complete
  int lost_ = 0;               // the exit status of the first recording that could not be completed
  std::string out_of_memory_;  // the recording whose encoding ran out of memory, if one did
  std::vector<uint32_t> candidate_;
};

#endif  // ZIDURIZ_HOST_BACKENDS_VIDEO_H
