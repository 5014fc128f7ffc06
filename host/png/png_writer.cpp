/*
 * Both public writers hand WritePng a callback that fills one row, and WritePng drives libpng with
 * it, row by row, into a temporary file. A libpng error comes back through OnPngError and a long
 * jump to the setjmp in WritePng, so success and failure share the same cleanup. The written flag
 * carries the outcome through flushing, closing and renaming, and decides whether the temporary
 * file is removed.
 */
#include "host/png/png_writer.h"

#include "host/temp_file.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct PngFailure {
  std::string reason;
};

// libpng requires that an error handler does not return. The message is copied before the jump,
// which abandons the libpng frames it may live in.
void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngFailure*>(png_get_error_ptr(png))->reason = message;
  png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing warnings to standard error, as its default does.
void OnPngWarning(png_structp, png_const_charp) {}

// Writes rows made by `fill_row(y, row)` as a PNG of the given colour type.
template <typename FillRow>
std::string WritePng(const std::string& path, int width, int height, int colour_type,
                     const uint32_t* palette, std::size_t row_bytes, FillRow fill_row) {
  std::string temp_path;
  const int fd = CreateTempBeside(path, temp_path);
  if (fd < 0) return "cannot create '" + path + "': " + std::strerror(errno);
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(temp_path.c_str());
    return "cannot create '" + path + "': " + std::strerror(errno);
  }
  PngFailure failure;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Allocated before setjmp: a long jump over the construction of an object with a destructor
  // would be undefined.
  std::vector<png_byte> row(row_bytes);
  bool written = false;
  if (png != nullptr && info != nullptr) {
    // Returns 0 when first called and 1 when OnPngError jumps back here.
    if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, file);
      png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                   colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      if (palette != nullptr) {
        png_color entries[256];
        // All 256 entries are read, even if the picture uses fewer colours. 0x00FF8000 becomes red
        // 255, green 128, blue 0.
        for (int i = 0; i < 256; ++i) {
          entries[i] = {static_cast<png_byte>(palette[i] >> 16),
                        static_cast<png_byte>(palette[i] >> 8), static_cast<png_byte>(palette[i])};
        }
        png_set_PLTE(png, info, entries, 256);
      }
      png_write_info(png, info);
      for (int y = 0; y < height; ++y) {
        fill_row(y, row.data());
        png_write_row(png, row.data());
      }
      png_write_end(png, info);
      written = true;
    } else {
      written = false;
    }
  } else {
    failure.reason = "out of memory";
  }
  png_destroy_write_struct(&png, &info);
  // fflush empties the stdio buffer into the kernel before fsync pushes the data to storage, so
  // the rename below never publishes unsynced contents.
  const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && (!flushed || !closed)) {
    written = false;
    failure.reason = std::strerror(flush_errno);
  }
  // The temporary file lies beside the target, so the rename replaces it in one step.
  if (written && std::rename(temp_path.c_str(), path.c_str()) != 0) {
    written = false;
    failure.reason = std::strerror(errno);
  }
  if (!written) {
    ::unlink(temp_path.c_str());
    return "cannot write '" + path + "': " + failure.reason;
  }
  return {};
}

}  // namespace

std::string WriteIndexedPng(const std::string& path, int width, int height, const uint8_t* indices,
                            const uint32_t* colours) {
  // One byte a pixel, so a row is exactly width bytes.
  return WritePng(
      path, width, height, PNG_COLOR_TYPE_PALETTE, colours, static_cast<std::size_t>(width),
      [&](int y, png_byte* row) {
        std::memcpy(row, indices + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                    static_cast<std::size_t>(width));
      });
}

std::string WriteRgbPng(const std::string& path, int width, int height, const uint32_t* pixels) {
  // Three bytes a pixel: 320 pixels need 960, and pixel 2 fills bytes 6 to 8.
  return WritePng(path, width, height, PNG_COLOR_TYPE_RGB, nullptr,
                  static_cast<std::size_t>(width) * 3, [&](int y, png_byte* row) {
                    const uint32_t* source =
                        pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
                    for (int x = 0; x < width; ++x) {
                      row[3 * x] = static_cast<png_byte>(source[x] >> 16);
                      row[3 * x + 1] = static_cast<png_byte>(source[x] >> 8);
                      row[3 * x + 2] = static_cast<png_byte>(source[x]);
                    }
                  });
}
