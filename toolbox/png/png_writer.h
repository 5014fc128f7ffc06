// Writing PNG files: indexed (a picture with its palette), 24-bit colour, and colour with alpha.
//
// Each writes a whole PNG to `fd`, an output's descriptor (toolbox/output.h, which decides where
// the bytes go and puts the file in place), and leaves it open. They return an empty string
// on success and the reason otherwise (the caller names the file): kPngOutOfMemory whenever
// an allocation failed, so that a caller can tell that from a failed write.
#ifndef ZIDURIZ_TOOLBOX_PNG_PNG_WRITER_H
#define ZIDURIZ_TOOLBOX_PNG_PNG_WRITER_H

#include <cstdint>
#include <string>

inline constexpr const char* kPngOutOfMemory = "out of memory";

// `indices` holds width x height colour indices, row-major; `colours` 256 entries of
// 0x00RRGGBB. A `transparent_index` of 0 to 255 marks that entry fully transparent (a tRNS
// chunk); -1 leaves every entry opaque.
std::string WriteIndexedPng(int fd, int width, int height, const uint8_t* indices,
                            const uint32_t* colours, int transparent_index = -1);

// `pixels` holds width x height entries of 0x00RRGGBB, row-major.
std::string WriteRgbPng(int fd, int width, int height, const uint32_t* pixels);

// `pixels` holds width x height entries of 0xAARRGGBB (not premultiplied), row-major.
std::string WriteRgbaPng(int fd, int width, int height, const uint32_t* pixels);

#endif  // ZIDURIZ_TOOLBOX_PNG_PNG_WRITER_H
