/*
 * Turns the user's words for a recording's format, size and quality into values, and derives the
 * clock's units. Numbers go through ParseNumber, and extensions through RecordFormatNamed, which
 * compares with RecordFormatName so that each name is spelled in one place. Parsing a size checks
 * its range alone; RecordSizeRefusal then judges it against the format.
 */
#include "host/recording.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <numeric>

#include "toolbox/errors.h"

namespace {

// Also the smallest GIF that RecordSizeRefusal accepts.
constexpr RecordSize kGifDefaultSize{320, 200};
// Each screen pixel exactly 5 wide and 6 tall. 1280 x 960 measured a little smaller and
// better for the lossy codecs, but blends every fifth row.
constexpr RecordSize kVideoDefaultSize{1600, 1200};

// The whole text must be decimal digits: from_chars takes no sign or leading space for an unsigned
// value, reports overflow as an error, and stops early on "12a", which the comparison with end
// catches.
std::optional<uint32_t> ParseNumber(std::string_view text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Refusing 0 keeps a parsed size distinct from {0, 0}, which asks for the default.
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
  // A dot before the last slash belongs to a folder: "out.gif/demo" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string extension(path.substr(dot + 1));
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return RecordFormatNamed(extension);
}

std::optional<RecordSize> ParseRecordSize(std::string_view text) {
  // Splits at the first cross, so "640x480x2" leaves "480x2" as the height, which ParseNumber
  // refuses.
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

std::string RecordSizeRefusal(RecordFormat format, RecordSize size) {
  const std::string name = RecordFormatName(format);
  // One short side is enough to refuse: a 640x100 GIF fails on its height.
  const RecordSize least = IsVideo(format) ? kMinVideoSize : DefaultRecordSize(format);
  if (size.width < least.width || size.height < least.height) {
    return "a ." + name + " recording is at least " + RecordSizeText(least) + ", not " +
           RecordSizeText(size);
  }
  if (format == RecordFormat::kMp4 && (size.width % 2 != 0 || size.height % 2 != 0)) {
    return "a ." + name + " recording's width and height are even (its colours are kept at " +
           "half the size), not " + RecordSizeText(size);
  }
  return {};
}

// The rate must not be 0, or the last division would be by zero. At 60 passes a second the unit is
// 1/3000 s: a millisecond is 3 units and a pass 50. The total must be initialised first, as the
// other two divide it.
RecordingClock::RecordingClock(uint32_t passes_per_second)
    : units_per_second_(std::lcm(uint64_t{1000}, uint64_t{passes_per_second})),
      units_per_ms_(units_per_second_ / 1000),
      units_per_pass_(units_per_second_ / passes_per_second) {}

// Goes to standard error because standard output may be the recording's destination.
void SayNothingWasShown(const std::string& path) {
  std::fprintf(stderr, "ziduriz: nothing was shown, so no recording was written to %s\n",
               Quoted(path).c_str());
}
