// Decoding PNG and JPEG files into 8-bit RGBA, for turning a user's image into a picture.
//
// DecodeImage takes the whole file in memory and tells PNG from JPEG by its signature,
// not by its name. The size is checked against `max_pixels` and kMaxImageSide as soon
// as the header is read, before any pixel data is decoded, so a small file that claims
// a huge image costs nothing. On failure the result carries the kind of failure and the decoder's
// reason; nothing is printed and nothing throws.
#ifndef ZIDURIZ_PICTURE_IMAGE_DECODE_H
#define ZIDURIZ_PICTURE_IMAGE_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Straight (not premultiplied) alpha, four bytes a pixel, rows from the top.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

enum class DecodeFailure {
  kNone,
  kNotAnImage,  // neither a PNG nor a JPEG signature
  kCorrupt,     // a PNG or JPEG that cannot be decoded in full: damaged or cut short
  kTooLarge,    // more pixels than allowed
};

struct DecodedImage {
  RgbaImage image;
  DecodeFailure failure = DecodeFailure::kNone;
  std::string reason;  // the decoder's words, or the size, when `failure` is not kNone
};

// The most pixels the program decodes (8192 x 8192): 256 MiB as RGBA.
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 26;
// The longest side taken, whatever `max_pixels`: fitting a thin sliver of an image to the
// screen costs memory and time in proportion to its length.
inline constexpr uint64_t kMaxImageSide = 65535;

DecodedImage DecodeImage(const uint8_t* data, std::size_t size, uint64_t max_pixels);

#endif  // ZIDURIZ_PICTURE_IMAGE_DECODE_H
