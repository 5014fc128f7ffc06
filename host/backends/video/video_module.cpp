/*
 * Fills the module's table once, in a function-local static, with factories that wrap the
 * recorders' constructors, and quiets the libraries on every call before returning the table's
 * address, which the caller does not own.
 */
#include "host/backends/video/video_module.h"

#include "host/backends/video/video_encoder.h"

namespace {

std::unique_ptr<Backend> MakeRecorder(const RecordingSetup& setup) {
  return std::make_unique<VideoRecorder>(setup);
}

std::unique_ptr<SwitchedRecorder> MakeLiveRecorder(const LiveRecordingSetup& setup, Clock& clock) {
  return std::make_unique<LiveRecorder>(setup, clock);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const VideoModule* ziduriz_video_module() {
  QuietVideoLibraries();
  static const VideoModule module = {ZIDURIZ_VERSION, MakeRecorder, MakeLiveRecorder,
                                     VideoLibraryVersions};
  return &module;
}
