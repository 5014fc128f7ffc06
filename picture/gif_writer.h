// Writing a still, indexed GIF: a picture as its indices and 256 colours, as the picture tool
// exports it, so that importing it again gives back the very same picture.
//
// WriteIndexedGif hands the whole GIF (GIF89a, one image, its colours as the global table, no
// loop) to `sink` in order, `transparent_index` (0 to 255) marked transparent or -1 for none.
// It returns an empty string on success, kGifOutOfMemory when an allocation failed, or the
// reason the sink or giflib gave.
#ifndef ZIDURIZ_PICTURE_GIF_WRITER_H
#define ZIDURIZ_PICTURE_GIF_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr const char* kGifOutOfMemory = "out of memory";

// Takes the next `size` bytes; returns empty when they were taken, otherwise why not.
using GifSink = std::function<std::string(const uint8_t* bytes, std::size_t size)>;

// `indices`: width x height, row-major; `colours`: 256 entries of 0x00RRGGBB.
std::string WriteIndexedGif(const GifSink& sink, int width, int height, const uint8_t* indices,
                            const uint32_t* colours, int transparent_index);

#endif  // ZIDURIZ_PICTURE_GIF_WRITER_H
