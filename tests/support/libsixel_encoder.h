// libsixel's encoder as the terminal display used it before it made its own sixel images:
// the frame's 256 colours as they are (no quantisation), libsixel's smallest output, 7-bit
// controls. The tests hold the display's images to it, and terminal_bench times it beside
// them. A program that includes this links libsixel.
//
// Use: one LibsixelEncoder, then Encode per frame, with the arguments of SixelEncoder's; it
// appends the image to `out`. Failures: the constructor throws std::runtime_error when
// libsixel cannot make its objects; Encode returns false when libsixel reports an error,
// and what it appended is then cut short.
#ifndef ZIDURIZ_TESTS_SUPPORT_LIBSIXEL_ENCODER_H
#define ZIDURIZ_TESTS_SUPPORT_LIBSIXEL_ENCODER_H

#include <sixel.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class LibsixelEncoder {
 public:
  LibsixelEncoder() {
    if (SIXEL_FAILED(sixel_output_new(&output_, &Collect, this, nullptr)) ||
        SIXEL_FAILED(sixel_dither_new(&dither_, 256, nullptr))) {
      if (output_ != nullptr) sixel_output_unref(output_);
      throw std::runtime_error("libsixel cannot make an encoder");
    }
    sixel_dither_set_pixelformat(dither_, SIXEL_PIXELFORMAT_PAL8);
    sixel_output_set_8bit_availability(output_, 0);
    sixel_output_set_palette_type(output_, SIXEL_PALETTETYPE_RGB);
    sixel_output_set_encode_policy(output_, SIXEL_ENCODEPOLICY_SIZE);
  }
  ~LibsixelEncoder() {
    sixel_dither_unref(dither_);
    sixel_output_unref(output_);
  }
  LibsixelEncoder(const LibsixelEncoder&) = delete;
  LibsixelEncoder& operator=(const LibsixelEncoder&) = delete;

  bool Encode(const uint8_t* indices, int width, int height, const uint32_t* colours,
              std::string& out) {
    unsigned char palette[256 * 3];
    for (int i = 0; i < 256; ++i) {
      for (int channel = 0; channel < 3; ++channel)
        palette[3 * i + channel] = static_cast<unsigned char>(colours[i] >> (16 - 8 * channel));
    }
    sixel_dither_set_palette(dither_, palette);
    target_ = &out;
    // libsixel takes the pixels as writable but only reads indexed ones.
    const SIXELSTATUS status =
        sixel_encode(const_cast<unsigned char*>(indices), width, height, 8, dither_, output_);
    target_ = nullptr;
    return !SIXEL_FAILED(status);
  }

 private:
  static int Collect(char* data, int size, void* encoder) {
    static_cast<LibsixelEncoder*>(encoder)->target_->append(data, static_cast<std::size_t>(size));
    return size;
  }

  sixel_output* output_ = nullptr;
  sixel_dither* dither_ = nullptr;
  std::string* target_ = nullptr;
};

#endif  // ZIDURIZ_TESTS_SUPPORT_LIBSIXEL_ENCODER_H
