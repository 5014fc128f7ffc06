/*
 * Encodes 8-bit pixels held in memory as a PNG through libpng, passes the encoded bytes to a sink
 * as they come, and returns an empty string on success or the reason for the failure. The public
 * functions differ in where the bytes go and in how a row is made; they all end in WritePng, which
 * runs the libpng calls and asks a callback for each row. Errors from libpng, from the sink and
 * from allocation are gathered in one PngFailure owned by WritePng, and a long jump brings control
 * back there to clean up.
 */
#include "toolbox/png/png_writer.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reached through both the error pointer and the memory pointer of libpng, so it must outlive the
// write struct.
struct PngFailure {
  std::string reason;
  bool out_of_memory = false;  // an allocation failed, whatever libpng or zlib made of it
};

struct SinkState {
  const PngSink* sink;
  PngFailure* failure;
};

png_voidp AllocateForPng(png_structp png, png_alloc_size_t size) {
  png_voidp memory = std::malloc(size);
  // Only the flag is set here: libpng or zlib sees the null and fails in its own words, which
  // WritePng then replaces.
  if (memory == nullptr) static_cast<PngFailure*>(png_get_mem_ptr(png))->out_of_memory = true;
  return memory;
}

void FreeForPng(png_structp, png_voidp memory) {
  std::free(memory);
}

void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngFailure*>(png_get_error_ptr(png))->reason = message;
  // libpng requires that an error handler never returns.
  png_longjmp(png, 1);
}

// Without a handler of ours libpng would print its warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

void WriteToSink(png_structp png, png_bytep bytes, png_size_t size) {
  const auto* state = static_cast<const SinkState*>(png_get_io_ptr(png));
  // Straight into the failure, so that no object of this frame is left for the jump to skip;
  // the reason is the sink's, not libpng's.
  state->failure->reason = (*state->sink)(bytes, size);
  // An empty reason means that the sink took all the bytes, so a sink must never report a failure
  // with an empty string.
  if (!state->failure->reason.empty()) png_longjmp(png, 1);
}

// Given no flush function, libpng would use its own, which treats the io pointer as a FILE; here
// it is a SinkState.
void FlushNothing(png_structp) {}

// Writes rows made by `fill_row(y, row)` as a PNG of the given colour type to `sink`.
template <typename FillRow>
std::string WritePng(const PngSink& sink, int width, int height, int colour_type,
                     const uint32_t* palette, int transparent_index, PngEffort effort,
                     std::size_t row_bytes, FillRow fill_row) {
  PngFailure failure;
  SinkState state{&sink, &failure};
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &failure, OnPngError,
                                              OnPngWarning, &failure, AllocateForPng, FreeForPng);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Made before setjmp, so that a jump back skips no destructor and the buffer is still released
  // on return.
  std::vector<png_byte> row(row_bytes);
  volatile bool written = false;  // set after setjmp, read after libpng may have jumped back
  if (png != nullptr && info != nullptr) {
    // Returns 0 when first called; a later failure comes back here with 1 and falls through to the
    // cleanup.
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_set_write_fn(png, &state, WriteToSink, FlushNothing);
      if (effort == PngEffort::kFastest) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(png, 1);
      }
      // Must come before the palette, and the palette before the transparency. libpng refuses a
      // width or height of zero here.
      png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                   colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      if (palette != nullptr) {
        png_color entries[256];
        for (int i = 0; i < 256; ++i) {
          // All 256 colours are read, however few the picture uses. The top byte is ignored:
          // 0x00FF8040 gives 255, 128, 64.
          entries[i] = {static_cast<png_byte>(palette[i] >> 16),
                        static_cast<png_byte>(palette[i] >> 8), static_cast<png_byte>(palette[i])};
        }
        png_set_PLTE(png, info, entries, 256);
        if (transparent_index >= 0 && transparent_index < 256) {
          // Entries after the last one listed are opaque.
          png_byte alpha[256];
          std::memset(alpha, 255, sizeof alpha);
          alpha[transparent_index] = 0;
          // Index 3 writes four entries, 255, 255, 255, 0; an index outside 0 to 255, such as -1,
          // writes none.
          png_set_tRNS(png, info, alpha, transparent_index + 1, nullptr);
        }
      }
      png_write_info(png, info);
      for (int y = 0; y < height; ++y) {
        fill_row(y, row.data());
        png_write_row(png, row.data());
      }
      png_write_end(png, info);
      written = true;
    }
  } else {
    failure.out_of_memory = true;
  }
  if (failure.out_of_memory) failure.reason = kPngOutOfMemory;
  png_destroy_write_struct(&png, &info);
  return written ? std::string() : failure.reason;
}

// 0x00RRGGBB pixels as RGB rows, or 0xAARRGGBB ones as RGBA rows.
std::string WriteDirectColourPng(const PngSink& sink, int width, int height, const uint32_t* pixels,
                                 bool alpha) {
  const int channels = alpha ? 4 : 3;
  return WritePng(sink, width, height, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                  nullptr, -1, PngEffort::kSmallest,
                  static_cast<std::size_t>(width) * static_cast<std::size_t>(channels),
                  [&](int y, png_byte* row) {
                    // Widened before multiplying, since a large picture's pixel offset can exceed
                    // an int.
                    const uint32_t* source =
                        pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
                    for (int x = 0; x < width; ++x) {
                      png_byte* out = row + static_cast<std::ptrdiff_t>(channels) * x;
                      out[0] = static_cast<png_byte>(source[x] >> 16);
                      out[1] = static_cast<png_byte>(source[x] >> 8);
                      out[2] = static_cast<png_byte>(source[x]);
                      if (alpha) out[3] = static_cast<png_byte>(source[x] >> 24);
                    }
                  });
}

}  // namespace

PngSink DescriptorSink(int fd) {
  return [fd](const uint8_t* bytes, std::size_t size) -> std::string {
    while (size > 0) {
      const ssize_t done = ::write(fd, bytes, size);
      if (done < 0 && errno == EINTR) continue;
      // A write that takes nothing counts as an I/O error; otherwise the loop could go on for
      // ever.
      if (done <= 0) return std::strerror(done < 0 ? errno : EIO);
      bytes += done;
      size -= static_cast<std::size_t>(done);
    }
    return {};
  };
}

std::string WriteIndexedPng(const PngSink& sink, int width, int height, const uint8_t* indices,
                            const uint32_t* colours, int transparent_index, PngEffort effort) {
  return WritePng(
      sink, width, height, PNG_COLOR_TYPE_PALETTE, colours, transparent_index, effort,
      static_cast<std::size_t>(width), [&](int y, png_byte* row) {
        // Rows lie one after another with no padding, one byte a pixel.
        std::memcpy(row, indices + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                    static_cast<std::size_t>(width));
      });
}

std::string WriteIndexedPng(int fd, int width, int height, const uint8_t* indices,
                            const uint32_t* colours, int transparent_index) {
  // The temporary sink lives until the call returns, which matters because WritePng keeps only a
  // pointer to it.
  return WriteIndexedPng(DescriptorSink(fd), width, height, indices, colours, transparent_index);
}

std::string WriteRgbPng(const PngSink& sink, int width, int height, const uint32_t* pixels) {
  return WriteDirectColourPng(sink, width, height, pixels, false);
}

std::string WriteRgbPng(int fd, int width, int height, const uint32_t* pixels) {
  return WriteRgbPng(DescriptorSink(fd), width, height, pixels);
}

std::string WriteRgbaPng(const PngSink& sink, int width, int height, const uint32_t* pixels) {
  return WriteDirectColourPng(sink, width, height, pixels, true);
}

std::string WriteRgbaPng(int fd, int width, int height, const uint32_t* pixels) {
  return WriteRgbaPng(DescriptorSink(fd), width, height, pixels);
}
