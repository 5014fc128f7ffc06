// What a recording is to be, for the options, the program's start-up and the recorders: its
// format (from the file's extension or named), its size, its quality, and the setup that
// both recorders (the GIF one and the video one) are built from.
//
// Use: RecordFormatOfPath("demo.webm") gives kWebm; ParseRecordSize("640x480") the size;
// DefaultRecordSize and the quality constants say what a recording gets when the user names
// nothing. Pure functions; nothing here fails (an unknown name or size gives nullopt).
#ifndef ZIDURIZ_HOST_RECORDING_H
#define ZIDURIZ_HOST_RECORDING_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class RecordFormat : uint8_t {
  kGif,   // animated GIF: every frame its own 256 colours, lossless
  kMp4,   // H.264 in MP4, for players, video sites and chat programs
  kWebm,  // VP9 in WebM
  kMkv,   // FFV1 in Matroska, in RGB: every pixel exact
};
inline constexpr RecordFormat kRecordFormats[] = {RecordFormat::kGif, RecordFormat::kMp4,
                                                  RecordFormat::kWebm, RecordFormat::kMkv};

// "gif", "mp4", "webm", "mkv": the --record-format names, which are also the extensions.
const char* RecordFormatName(RecordFormat format);
std::optional<RecordFormat> RecordFormatNamed(std::string_view name);
// By the extension of `path`, in any case ("DEMO.MP4" too); nullopt for any other.
std::optional<RecordFormat> RecordFormatOfPath(std::string_view path);

inline bool IsVideo(RecordFormat format) {
  return format != RecordFormat::kGif;
}
// Whether --record-quality means something for the format: the lossy video codecs.
inline bool TakesQuality(RecordFormat format) {
  return format == RecordFormat::kMp4 || format == RecordFormat::kWebm;
}

struct RecordSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const RecordSize&) const = default;
};

// Sides a recording may have: a GIF is never smaller than the screen (its pixels are only
// ever repeated), a video may be (its pixels are averaged); neither is larger than this.
inline constexpr uint32_t kMaxRecordSide = 8192;
inline constexpr RecordSize kMinVideoSize{16, 16};
// "WxH" (or "WXH"), two whole numbers from 1 to kMaxRecordSide.
std::optional<RecordSize> ParseRecordSize(std::string_view text);
std::string RecordSizeText(RecordSize size);  // "640x480"

// A GIF keeps the screen's 320 x 200 with square pixels; a video is 4:3, as a monitor showed
// the screen.
RecordSize DefaultRecordSize(RecordFormat format);

// Why a recording of `format` cannot be `size` (a GIF smaller than the screen, a video smaller
// than kMinVideoSize, an MP4 of odd sides, whose colours are kept at half the size), in words
// for the user; empty when it can.
std::string RecordSizeRefusal(RecordFormat format, RecordSize size);

// --record-quality: 0 to 100, higher is better and larger, for the lossy codecs; low,
// medium and high name 50, 75 and 100.
inline constexpr uint32_t kMaxRecordQuality = 100;
inline constexpr uint32_t kDefaultRecordQuality = 75;
// "low", "medium", "high" or a whole number from 0 to 100; nullopt for anything else.
std::optional<uint32_t> ParseRecordQuality(std::string_view text);

struct RecordingSetup {
  std::string path;  // "-": standard output
  RecordFormat format = RecordFormat::kGif;
  bool replace = false;             // an existing file may be replaced
  std::vector<std::string> inputs;  // the files the run reads: never replaced
  uint32_t passes_per_second = 50;  // how long a pass lasts in the recording
  RecordSize size;                  // {0, 0}: DefaultRecordSize(format)
  std::optional<uint32_t> quality;  // 0 to 100; nullopt: kDefaultRecordQuality
  // Threads that compress a GIF's frames beside the program's own; 0: as many as suit this
  // CPU. The output is the same whatever the number. (A video's encoder always runs a fixed
  // number, so that its file does not depend on the machine.)
  uint32_t threads = 0;
  bool fast_encoder = false;  // video: the codec's fastest settings, for tests
  std::string encoder;        // video: libavcodec's encoder to use; empty: the format's own
};

// The size a setup records at.
inline RecordSize SizeOf(const RecordingSetup& setup) {
  return setup.size.width != 0 ? setup.size : DefaultRecordSize(setup.format);
}

// The emulated time a whole-run recording keeps, the same for both recorders: a picture is
// taken at the start of every wait and at every pass; a wait lasts its milliseconds, a pass
// 1 / passes_per_second s. Time is counted in units of 1 / lcm(1000, passes_per_second) s,
// in which both are whole numbers, so that nothing drifts.
class RecordingClock {
 public:
  explicit RecordingClock(uint32_t passes_per_second);
  uint64_t UnitsPerSecond() const { return units_per_second_; }
  uint64_t Now() const { return now_; }  // units since the run began
  void Waited(uint32_t ms) { now_ += ms * units_per_ms_; }
  void Passed() { now_ += units_per_pass_; }

 private:
  uint64_t units_per_second_;
  uint64_t units_per_ms_;
  uint64_t units_per_pass_;
  uint64_t now_ = 0;
};

// The line a whole-run recording ends with when the run showed no picture, so that nothing
// was written.
void SayNothingWasShown(const std::string& path);

#endif  // ZIDURIZ_HOST_RECORDING_H
