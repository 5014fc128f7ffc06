// The LZW-compressed image data of one GIF frame with a 256-colour table, as giflib's
// EGifPutLine writes it, only faster: the same codes, the same code widths, the same
// clears, cut into the same sub-blocks. The recorder writes these bytes through
// EGifPutCodeNext after EGifPutImageDesc (which has already written the code size, 8).
//
// GifImageEncoder::Compress encodes `pixels` (the frame's rectangle, row after row; at
// least one) and replaces `blocks` with the data sub-blocks, each a length byte and up to
// 255 bytes, followed by the empty block that ends the image. It cannot fail. An encoder
// keeps its tables from one frame to the next, so that a recording allocates them once.
#ifndef ZIDURIZ_HOST_BACKENDS_GIF_LZW_H
#define ZIDURIZ_HOST_BACKENDS_GIF_LZW_H

#include <cstddef>
#include <cstdint>
#include <vector>

class GifImageEncoder {
 public:
  void Compress(const uint8_t* pixels, std::size_t count, std::vector<uint8_t>& blocks);

 private:
  std::vector<uint32_t> strings_;  // the string table (see gif_lzw.cpp)
  std::vector<uint8_t> packed_;    // the codes before they are cut into sub-blocks
};

#endif  // ZIDURIZ_HOST_BACKENDS_GIF_LZW_H
