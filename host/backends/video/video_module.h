// The video recorders as a module of their own, ziduriz-video.so, which the program loads
// only when a video is asked for, so that FFmpeg's libraries (and everything they bring) are
// neither loaded by the other runs nor needed where no video is ever made.
//
// Use: the program loads the module (program/modules.h) and calls its one entry,
// ziduriz_video_module(), for the table below; the module is built for one version of the
// program and names it, and a program takes only a module of its own version. The module
// calls back into the program for the machine's services (the output helper, the clock,
// the errors), which the program exports to it.
//
// Failures: as those of VideoRecorder, LiveRecorder and VideoLibraryVersions (video.h,
// video_encoder.h). Loading the module quiets FFmpeg's log at once (its lines go into the
// messages of the failures they explain, never to standard error).
#ifndef ZIDURIZ_HOST_BACKENDS_VIDEO_MODULE_H
#define ZIDURIZ_HOST_BACKENDS_VIDEO_MODULE_H

#include <memory>
#include <string>

#include "host/backend.h"
#include "host/backends/video/video.h"
#include "host/clock.h"
#include "host/recording.h"

struct VideoModule {
  // The program's version that the module was built with. First in every version, so that
  // a program reads it of a module of another version too.
  const char* version;
  std::unique_ptr<Backend> (*make_recorder)(const RecordingSetup& setup);
  std::unique_ptr<SwitchedRecorder> (*make_live_recorder)(const LiveRecordingSetup& setup,
                                                          Clock& clock);
  std::string (*library_versions)();
};

inline constexpr char kVideoModuleFile[] = "ziduriz-video.so";
inline constexpr char kVideoModuleEntry[] = "ziduriz_video_module";
// The Debian package that holds the module.
inline constexpr char kVideoPackage[] = "ziduriz-video";

extern "C" const VideoModule* ziduriz_video_module();

#endif  // ZIDURIZ_HOST_BACKENDS_VIDEO_MODULE_H
