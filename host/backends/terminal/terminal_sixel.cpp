#include "host/backends/terminal/terminal_sixel.h"

#include "host/backend.h"

#if ZIDURIZ_TERMINAL_SIXEL

#include <sixel.h>

struct SixelEncoder::Library {
  static int Collect(char* data, int size, void* library) {
    static_cast<Library*>(library)->target->append(data, static_cast<std::size_t>(size));
    return size;
  }

  sixel_output* output = nullptr;
  sixel_dither* dither = nullptr;
  std::string* target = nullptr;
  unsigned char palette[256 * 3] = {};
};

bool SixelAvailable() {
  return true;
}

SixelEncoder::SixelEncoder() : library_(std::make_unique<Library>()) {
  Library& library = *library_;
  if (SIXEL_FAILED(sixel_output_new(&library.output, &Library::Collect, &library, nullptr))) {
    throw BackendError("cannot draw sixel images: libsixel cannot make an output",
                       kExitOutOfMemory);
  }
  if (SIXEL_FAILED(sixel_dither_new(&library.dither, 256, nullptr))) {
    sixel_output_unref(library.output);
    throw BackendError("cannot draw sixel images: libsixel cannot make a palette",
                       kExitOutOfMemory);
  }
  // The indices are the palette's own: libsixel passes them through as they are.
  sixel_dither_set_pixelformat(library.dither, SIXEL_PIXELFORMAT_PAL8);
  // 7-bit controls (ESC P, ESC \): what every terminal and multiplexer takes.
  sixel_output_set_8bit_availability(library.output, 0);
  sixel_output_set_palette_type(library.output, SIXEL_PALETTETYPE_RGB);
  // The smallest output: about an eighth fewer bytes than the default, in no more time.
  sixel_output_set_encode_policy(library.output, SIXEL_ENCODEPOLICY_SIZE);
}

SixelEncoder::~SixelEncoder() {
  sixel_dither_unref(library_->dither);
  sixel_output_unref(library_->output);
}

bool SixelEncoder::Encode(const uint8_t* indices, int width, int height, const uint32_t* colours,
                          std::string& out) {
  // libsixel 1.10 puts an empty band before an image of fewer than 6 rows, which shows it
  // 6 rows too low: such an image is refused (a terminal that small gets half blocks).
  if (width <= 0 || height < kSixelMinimumHeight) return false;
  Library& library = *library_;
  for (int i = 0; i < 256; ++i) {
    library.palette[3 * i] = static_cast<unsigned char>(colours[i] >> 16);
    library.palette[3 * i + 1] = static_cast<unsigned char>(colours[i] >> 8);
    library.palette[3 * i + 2] = static_cast<unsigned char>(colours[i]);
  }
  sixel_dither_set_palette(library.dither, library.palette);
  const std::size_t before = out.size();
  library.target = &out;
  // libsixel takes the pixels as writable but only reads indexed ones.
  const SIXELSTATUS status = sixel_encode(const_cast<unsigned char*>(indices), width, height, 8,
                                          library.dither, library.output);
  library.target = nullptr;
  if (SIXEL_FAILED(status)) {
    out.resize(before);
    return false;
  }
  return true;
}

#else  // a build without libsixel

struct SixelEncoder::Library {};

bool SixelAvailable() {
  return false;
}

SixelEncoder::SixelEncoder() {
  throw BackendError("this build of ziduriz cannot draw sixel images (it has no libsixel)",
                     kExitUnavailable);
}

SixelEncoder::~SixelEncoder() = default;

bool SixelEncoder::Encode(const uint8_t*, int, int, const uint32_t*, std::string&) {
  return false;
}

#endif
