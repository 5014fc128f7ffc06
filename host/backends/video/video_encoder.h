// One video file through FFmpeg's libraries: the codec and container of a recording format
// (mp4: H.264 in MP4; webm: VP9 in WebM; mkv: FFV1 in Matroska, in RGB), pictures in
// 0x00RRGGBB at the video's size, each with its start and duration in the caller's units.
// Only this file and its .cpp see FFmpeg.
//
// Use: VideoEncoder encoder(settings) opens the codec (nothing is written yet); then, on
// one thread, Start(output, path) begins the file, Add each picture in time order, and End
// completes it. A regular file is written whole, with its index in front (an MP4's moov
// moved ahead), so that it plays as soon as it starts to load; any other output (standard
// output, a pipe, a device) is written as a stream that needs no seeking: fragmented MP4, or
// Matroska without an index.
//
// Failures: the constructor throws BackendError, kExitUnavailable when the installed
// libraries have no encoder or muxer for the format, kExitUsage when the codec refuses the
// size (one line that says why), and std::bad_alloc when memory runs out. Start, Add and End
// return a Failure (kExitIoError when the output cannot be written, with the output helper's
// line; kExitOutOfMemory when memory ran out, also where a codec reports only a generic
// error; kExitSoftware when the library fails otherwise); after one, the others do nothing.
// Start may also throw std::bad_alloc. The libraries print nothing: their log goes into the
// failure's line, and x264's own lines on standard error are held back (the first encoder
// made or checked sets standard error, for the rest of the process, to a stream that leaves
// them out and writes everything else to descriptor 2 as before).
#ifndef ZIDURIZ_HOST_BACKENDS_VIDEO_ENCODER_H
#define ZIDURIZ_HOST_BACKENDS_VIDEO_ENCODER_H

#include <cstdint>
#include <memory>
#include <string>

#include "host/recording.h"
#include "toolbox/failure.h"
#include "toolbox/output.h"

struct VideoSettings {
  RecordFormat format = RecordFormat::kMp4;
  RecordSize size;
  uint32_t quality = kDefaultRecordQuality;  // 0 to 100, for the lossy codecs
  bool fast = false;                         // the codec's fastest settings (tests)
  bool live = false;                         // what is watched: fast enough to keep up as it goes
  std::string encoder;                       // libavcodec's encoder; empty: the format's own
  uint64_t units_per_second = 1000;          // what the start times and durations count
  uint32_t frame_rate = 50;                  // pictures a second as a rule, for the rate control
};

// The libraries' names and versions as they run, for --version.
std::string VideoLibraryVersions();

// Sends the libraries' log where their failures' lines take it, and holds back x264's own
// lines, as the first encoder made or checked does; for the libraries' first use.
void QuietVideoLibraries();

// --record-quality as each codec's constant-quality number (crf): linear from H.264's 33 (0)
// to 13 (100) and VP9's 52 to 28, so that each step costs about the same share of bytes in
// both.
uint32_t CrfFor(RecordFormat format, uint32_t quality);

class VideoEncoder {
 public:
  explicit VideoEncoder(const VideoSettings& settings);
  ~VideoEncoder();
  // Throws as the constructor would for a missing encoder or a size the codec refuses,
  // without opening it (which takes a while the first time).
  static void Check(const VideoSettings& settings);
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // `output` holds `path`, claimed; it must outlive the encoder.
  Failure Start(OutputSet& output, const std::string& path);
  Failure Add(const uint32_t* rgb, uint64_t start, uint64_t duration);
  Failure End();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // ZIDURIZ_HOST_BACKENDS_VIDEO_ENCODER_H
