// Decoding PNG, JPEG and GIF images into 8-bit RGBA, for turning a user's image into a
// picture, and for a palette PNG or a GIF also into its own indices and palette.
//
// DecodeImage reads its input once, from the start, as a stream (a file, a pipe, standard
// input or bytes in memory), and tells the formats apart by the signature, which it reads
// before anything else: an input that is none of them is refused after its first 8 bytes.
// The size is checked against `max_pixels` and kMaxImageSide as soon as the header is read,
// before any pixel data is decoded, so a small file that claims a huge image costs nothing.
// A PNG's ancillary chunks other than transparency are skipped, neither decompressed nor
// kept, and a PNG of more than 4096 of them is refused as corrupt; a GIF's extension blocks
// before its first image are bounded the same way (4096 of them, 16 MiB in all). Of a GIF,
// only the first image is read. On failure the result carries the kind of failure and the
// decoder's reason; nothing is printed. Only the image's own buffer is allocated in C++,
// so std::bad_alloc may come out of DecodeImage; the libraries' own allocation failures
// come back as kOutOfMemory.
#ifndef ZIDURIZ_PICTURE_IMAGE_DECODE_H
#define ZIDURIZ_PICTURE_IMAGE_DECODE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Straight (not premultiplied) alpha, four bytes a pixel, rows from the top.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// An image as indices into its own palette, as a palette PNG (of any bit depth) or a GIF
// holds it. Entries the file does not give are opaque black; an index past the file's own
// palette stays as it is and shows that black.
struct PaletteImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;                       // one a pixel, rows from the top
  std::array<std::array<uint8_t, 4>, 256> palette{};  // red, green, blue, alpha (255 opaque)
};

enum class DecodeFailure {
  kNone,
  kNotAnImage,   // no PNG, JPEG or GIF signature
  kCorrupt,      // an image that cannot be decoded in full: damaged or cut short
  kTooLarge,     // more pixels than allowed
  kOutOfMemory,  // a decoding library could not allocate what it needed
};

struct DecodedImage {
  RgbaImage image;
  std::optional<PaletteImage> palette_image;  // the same image, for a palette PNG or a GIF
  DecodeFailure failure = DecodeFailure::kNone;
  std::string reason;  // the decoder's words, or the size, when `failure` is not kNone
};

// Where the bytes of an image come from, in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `count` bytes into `out`: fewer only at the end of the input, or when reading
  // failed (which the source keeps for its owner to report).
  virtual std::size_t Read(uint8_t* out, std::size_t count) noexcept = 0;
};

// The most pixels the program decodes (8192 x 8192): 256 MiB as RGBA.
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 26;
// The longest side taken, whatever `max_pixels`: fitting a thin sliver of an image to the
// screen costs memory and time in proportion to its length.
inline constexpr uint64_t kMaxImageSide = 65535;

DecodedImage DecodeImage(ByteSource& source, uint64_t max_pixels);
DecodedImage DecodeImage(const uint8_t* data, std::size_t size, uint64_t max_pixels);

#endif  // ZIDURIZ_PICTURE_IMAGE_DECODE_H
