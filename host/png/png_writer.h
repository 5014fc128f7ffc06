// Writing PNG files: indexed (a picture with its palette) and 24-bit colour.
//
// Both write to a temporary name beside `path` and rename it into place only when the
// whole file is written, so a failure never leaves a partial file under `path`. They
// return an empty string on success and one line naming the file and the reason otherwise.
#ifndef ZIDURIZ_HOST_PNG_WRITER_H
#define ZIDURIZ_HOST_PNG_WRITER_H

#include <cstdint>
#include <string>

// `indices` holds width x height colour indices, row-major; `colours` 256 entries of 0x00RRGGBB.
std::string WriteIndexedPng(const std::string& path, int width, int height, const uint8_t* indices,
                            const uint32_t* colours);

// `pixels` holds width x height entries of 0x00RRGGBB, row-major.
std::string WriteRgbPng(const std::string& path, int width, int height, const uint32_t* pixels);

#endif  // ZIDURIZ_HOST_PNG_WRITER_H
