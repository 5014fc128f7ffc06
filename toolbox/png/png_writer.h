// Writing PNG images: indexed (a picture with its palette), 24-bit colour, and colour with
// alpha, to an output's descriptor or to any sink of bytes.
//
// Each writer makes one whole PNG. The descriptor forms write to `fd` (an output's, from
// toolbox/output.h, which decides where the bytes go and puts the file in place) and leave
// it open; the sink forms hand the bytes to `sink` in order, as they are made (a buffer, a
// stream). They return an empty string on success and the reason otherwise (the caller
// names the file): kPngOutOfMemory whenever an allocation failed, so that a caller can tell
// that from a failed write, or the reason a sink gave.
#ifndef ZIDURIZ_TOOLBOX_PNG_PNG_WRITER_H
#define ZIDURIZ_TOOLBOX_PNG_PNG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr const char* kPngOutOfMemory = "out of memory";

// Takes the next `size` bytes of the image; returns empty when they were taken, otherwise
// the reason they were not (the writer stops there and returns it).
using PngSink = std::function<std::string(const uint8_t* bytes, std::size_t size)>;

// How hard the image is compressed: kSmallest (the filters chosen row by row, the usual
// deflate level) for files that are kept; kFastest (unfiltered rows, the fastest deflate
// level) for pictures made anew every frame, whose runs of equal pixels the fastest level
// already finds.
enum class PngEffort { kSmallest, kFastest };

// `indices` holds width x height colour indices, row-major; `colours` 256 entries of
// 0x00RRGGBB. A `transparent_index` of 0 to 255 marks that entry fully transparent (a tRNS
// chunk); -1 leaves every entry opaque.
std::string WriteIndexedPng(const PngSink& sink, int width, int height, const uint8_t* indices,
                            const uint32_t* colours, int transparent_index = -1,
                            PngEffort effort = PngEffort::kSmallest);
std::string WriteIndexedPng(int fd, int width, int height, const uint8_t* indices,
                            const uint32_t* colours, int transparent_index = -1);

// `pixels` holds width x height entries of 0x00RRGGBB, row-major.
std::string WriteRgbPng(const PngSink& sink, int width, int height, const uint32_t* pixels);
std::string WriteRgbPng(int fd, int width, int height, const uint32_t* pixels);

// `pixels` holds width x height entries of 0xAARRGGBB (not premultiplied), row-major.
std::string WriteRgbaPng(const PngSink& sink, int width, int height, const uint32_t* pixels);
std::string WriteRgbaPng(int fd, int width, int height, const uint32_t* pixels);

// A sink that writes to a descriptor, retrying cut-short writes; a failed write gives the
// system's reason.
PngSink DescriptorSink(int fd);

#endif  // ZIDURIZ_TOOLBOX_PNG_PNG_WRITER_H
