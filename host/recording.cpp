/*
 * Turns option text and file names into recording settings, and settings back into text.
 * ParseNumber accepts only a complete run of digits, and ParseSide narrows that to a legal side.
 * Lookups by name and by path both compare against RecordFormatName, so its strings decide what is
 * recognised.
 */
#include "host/recording.h"

#include <cctype>
#include <charconv>

namespace {

constexpr RecordSize kGifDefaultSize{320, 200};
// Each screen pixel exactly 5 wide and 6 tall. 1280 x 960 measured a little smaller and
// better for the lossy codecs, but blends every fifth row.
constexpr RecordSize kVideoDefaultSize{1600, 1200};

// For an unsigned value from_chars skips no blanks and takes no sign, so "+75" fails at once.
// Comparing stop with end refuses trailing text such as "75%", and 4294967296 is refused as out of
// range, not wrapped.
std::optional<uint32_t> ParseNumber(std::string_view text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<uint32_t> ParseSide(std::string_view text) {
  const auto side = ParseNumber(text);
  if (!side || *side < 1 || *side > kMaxRecordSide) return std::nullopt;
  return side;
}

}  // namespace

const char* RecordFormatName(RecordFormat format) {
  switch (format) {
    case RecordFormat::kGif:
      return "gif";
    case RecordFormat::kMp4:
      return "mp4";
    case RecordFormat::kWebm:
      return "webm";
    case RecordFormat::kMkv:
      return "mkv";
  }
  return "gif";
}

std::optional<RecordFormat> RecordFormatNamed(std::string_view name) {
  for (const RecordFormat format : kRecordFormats) {
    if (name == RecordFormatName(format)) return format;
  }
  return std::nullopt;
}

std::optional<RecordFormat> RecordFormatOfPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot in front of the last slash belongs to a directory, so "out.d/demo" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return RecordFormatNamed(extension);
}

std::optional<RecordSize> ParseRecordSize(std::string_view text) {
  // Only the first cross splits; a second one stays in the height text and fails there, as "480x2"
  // does in "640x480x2".
  const std::size_t cross = text.find_first_of("xX");
  if (cross == std::string_view::npos) return std::nullopt;
  const auto width = ParseSide(text.substr(0, cross));
  const auto height = ParseSide(text.substr(cross + 1));
  if (!width || !height) return std::nullopt;
  return RecordSize{*width, *height};
}

std::string RecordSizeText(RecordSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

RecordSize DefaultRecordSize(RecordFormat format) {
  return IsVideo(format) ? kVideoDefaultSize : kGifDefaultSize;
}

std::optional<uint32_t> ParseRecordQuality(std::string_view text) {
  if (text == "low") return 50;
  if (text == "medium") return 75;
  if (text == "high") return 100;
  const auto quality = ParseNumber(text);
  if (!quality || *quality > kMaxRecordQuality) return std::nullopt;
  return quality;
}

// Measured on the demonstration at 1600 x 1200: quality 75 (crf 18 and 34) is 1.8 and 1.7 dB
// above 35 dB PSNR; each step of 25 costs 1.35 to 1.9 times the bytes.
uint32_t CrfFor(RecordFormat format, uint32_t quality) {
  // The added 0.5 makes the truncating cast round to nearest: quality 52 for MP4 gives 22.6, so
  // 23. A quality far above 100 would turn the crf negative, which the unsigned cast cannot hold.
  const double crf = format == RecordFormat::kWebm ? 52 - 0.24 * quality : 33 - quality / 5.0;
  return static_cast<uint32_t>(crf + 0.5);
}
